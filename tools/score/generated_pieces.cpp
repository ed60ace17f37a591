/*
 * Makes pieces as the program makes them from a reference piece and its label text, and measures
 * them for the form table. corpusOfBytes parses the pair and refuses it on any start-up problem.
 * generatePiece and generatePerformedPiece run the corpus to a MIDI sequence and serialise it, the
 * latter through the performer first. generateFormSubject runs once with either the form's plan or
 * a recorder that notes each label the walk plays, then reads its notes back from the written
 * file. formTableOfRuns pools such subjects for seeds 1..runs, each seed made once plain and once
 * with form.
 */
#include "score/generated_pieces.h"

#include "corpus/corpus_check.h"
#include "corpus/reference_assets.h"
#include "generate/generator.h"
#include "output/midi_output.h"
#include "perform/performed_sequence.h"
#include "piece/remix_choices.h"
#include "run/own_piece.h"
#include "run/run.h"
#include "score/piece_figures.h"
#include "score/piece_reader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace
{
QByteArray byteArray(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// The sequence is taken by non-const reference because its note pairs are matched before it is
// serialised.
std::vector<uint8_t> fileBytes(juce::MidiMessageSequence& output)
{
    updateMatchedPairs(output);
    const QByteArray image = serialiseMidiFile(output);
    return std::vector<uint8_t>(image.begin(), image.end());
}

// The walk's choices with each label played noted down: `inner`'s own, or the plain
// draws, made exactly as the walk makes them.
struct LabelRecorder
{
    // The choices the walk is given; their nextLabel appends to labels on every call.
    WalkChoices choices;
    std::vector<std::string> labels;
};

// The recorder lives on the heap because the lambda keeps the raw pointer r: moving the recorder
// would leave it pointing at the old place. `inner`, when given, must outlive the returned choices
// for the same reason.
std::unique_ptr<LabelRecorder> recordLabels(const WalkChoices* inner)
{
    auto recorder = std::make_unique<LabelRecorder>();
    LabelRecorder* r = recorder.get();
    if (inner != nullptr)
        r->choices.render = inner->render;
    r->choices.nextLabel = [r, inner](const WalkState& state, const std::vector<int>& followers)
    {
        r->labels.push_back(state.keys.texts[state.older].toStdString());
        if (inner != nullptr && inner->nextLabel)
            return inner->nextLabel(state, followers);
        // With no inner nextLabel, one index is drawn from the walk's own generator, so a run with
        // the recorder takes the same draws as one without it; followers must hold at least one
        // entry to index.
        return followers[static_cast<size_t>(
            drawIndex(state.generator(), static_cast<int>(followers.size())))];
    };
    return recorder;
}
} // namespace

std::optional<Corpus> corpusOfBytes(const std::vector<uint8_t>& referenceBytes,
                                    const std::vector<uint8_t>& labelBytes)
{
    Corpus corpus;
    const int eventCount = parseReferencePiece(byteArray(referenceBytes), corpus.referenceSequence);
    corpus.labels = parseLabelText(byteArray(labelBytes));
    if (findCorpusProblem(eventCount, corpus.referenceSequence, corpus.labels))
        return std::nullopt;
    return corpus;
}

std::optional<std::vector<uint8_t>> generatePiece(const std::vector<uint8_t>& referenceBytes,
                                                  const std::vector<uint8_t>& labelBytes,
                                                  int32_t nbeats, uint32_t seed, bool form)
{
    // Each call parses and checks the pair afresh.
    const std::optional<Corpus> corpus = corpusOfBytes(referenceBytes, labelBytes);
    if (!corpus)
        return std::nullopt;
    FormedRun formed;
    RunChoices choices;
    // `formed` lives in this frame and is handed to the run only with form; choices.form stays
    // null otherwise.
    if (form)
        choices.form = &formed;
    juce::MidiMessageSequence output = runToSequence(*corpus, seed, nbeats, choices);
    return fileBytes(output);
}

FormSubject generateFormSubject(const Corpus& corpus, int32_t nbeats, uint32_t seed, bool form,
                                const RemixChoiceSource* remix)
{
    // Remix choices exist only when a remix source is given; otherwise the recorder falls back to
    // plain draws.
    const std::unique_ptr<WalkChoices> remixChoices =
        remix != nullptr ? makeRemixChoices(*remix) : nullptr;
    const std::unique_ptr<LabelRecorder> recorder = recordLabels(remixChoices.get());
    FormedRun formed;
    RunChoices choices;
    // With form the walk takes the remix choices directly (null for none) and the labels come from
    // the plan; without form the recorder is walked so that the labels played are noted.
    choices.walk = form ? remixChoices.get() : &recorder->choices;
    if (form)
        choices.form = &formed;
    // The generator is kept so its transposition can be read after the run.
    Generator generator = makeGenerator(corpus, seed, choices);
    juce::MidiMessageSequence output = runToSequence(generator, nbeats, choices);
    FormSubject subject;
    subject.tonic = corpus.tonic;
    subject.minor = corpus.minor;
    subject.transposition = generator.transposition;
    // The notes are read back from the file bytes, so the subject holds what the written file
    // holds; if they cannot be read, notes stay empty.
    const auto events = mergedTrackEvents(fileBytes(output));
    if (events)
        subject.notes = soundingNotes(pairNotes(*events));
    // The cap on labels: nbeats 100 gives 200 half-bars, and a negative nbeats gives 0.
    const auto halfBars = static_cast<size_t>(std::max(0, 2 * nbeats));
    if (form && !formed.plan.labels.isEmpty())
    {
        for (const QString& label : formed.plan.labels)
            subject.labels.push_back(label.toStdString());
        subject.phraseEnds = formed.plan.phraseEnds;
        for (const QString& notice : formed.plan.notices)
            subject.notices.push_back(notice.toStdString());
        return subject;
    }
    subject.labels = recorder->labels;
    // Only shortens: labels noted past the run's half-bars are dropped, and a short list is never
    // padded.
    subject.labels.resize(std::min(subject.labels.size(), halfBars));
    const int phrase = phraseLengthOf(corpus.labels, {corpus.tonic, corpus.minor});
    // Phrase ends fall every `phrase` half-bars, and the last label is added when it is not
    // already one: phrase 8 over 20 labels gives 7, 15 and then 19; over 16 labels, 7 and 15 only.
    for (int end = phrase - 1; end < static_cast<int>(subject.labels.size()); end += phrase)
        subject.phraseEnds.push_back(end);
    if (!subject.labels.empty() &&
        subject.phraseEnds.back() != static_cast<int>(subject.labels.size()) - 1)
        subject.phraseEnds.push_back(static_cast<int>(subject.labels.size()) - 1);
    return subject;
}

std::string formTableOfRuns(const Corpus& corpus, int32_t nbeats, int runs,
                            const RemixChoiceSource* remix)
{
    FormCounts plain, formed;
    std::map<std::string, int> notices;
    // Both columns use the same seeds, so plain and formed runs of a seed are paired; notices are
    // counted from the formed runs alone.
    for (int seed = 1; seed <= runs; ++seed)
    {
        addForm(generateFormSubject(corpus, nbeats, static_cast<uint32_t>(seed), false, remix),
                plain);
        const FormSubject subject =
            generateFormSubject(corpus, nbeats, static_cast<uint32_t>(seed), true, remix);
        addForm(subject, formed);
        for (const std::string& notice : subject.notices)
            ++notices[notice];
    }
    // snprintf cuts anything past 159 characters; each notice is appended after the line rather
    // than through it, so it is never cut.
    char line[160];
    std::snprintf(line, sizeof line,
                  "Runs of %d beats, seeds 1 to %d, phrases of %d half-bars.\n\n",
                  static_cast<int>(nbeats), runs,
                  phraseLengthOf(corpus.labels, {corpus.tonic, corpus.minor}));
    std::string table = line + formatFormTable(plain, formed);
    // std::map lists the notices in sorted order, each once with its count.
    for (const auto& [notice, count] : notices)
    {
        std::snprintf(line, sizeof line, "%d of %d runs: ", count, runs);
        table += line + notice + "\n";
    }
    return table;
}

std::optional<std::string> remixFormTable(const char* path, int runs, std::string& problem)
{
    OwnPiece own;
    if (const auto failure = prepareOwnPiece(path, nullptr, true, own))
    {
        problem = std::string(failure->path) + ": " + failure->what.toStdString();
        return std::nullopt;
    }
    // The run is as long as the piece allows: a longestRun of 64 gives 64 beats, one of 300 gives
    // DEFAULT_RUN_BEATS.
    return formTableOfRuns(own, std::min(DEFAULT_RUN_BEATS, own.longestRun), runs,
                           &own.choiceSource);
}

std::optional<std::vector<uint8_t>>
generatePerformedPiece(const std::vector<uint8_t>& referenceBytes,
                       const std::vector<uint8_t>& labelBytes, int32_t nbeats, uint32_t seed,
                       bool form)
{
    const std::optional<Corpus> corpus = corpusOfBytes(referenceBytes, labelBytes);
    if (!corpus)
        return std::nullopt;
    FormedRun formed;
    RunChoices choices;
    if (form)
        choices.form = &formed;
    juce::MidiMessageSequence output = runToSequence(*corpus, seed, nbeats, choices);
    // The note pairs are matched before performRun reads the sequence, as fileBytes matches them
    // before writing.
    updateMatchedPairs(output);
    PerformSettings settings;
    settings.seed = seed;
    // The performer's phrasing comes from whatever plan the run left in `formed`.
    settings.phraseEnds = formed.plan.phraseEnds;
    const QByteArray image = serialiseMidiFile(performRun(output, settings));
    return std::vector<uint8_t>(image.begin(), image.end());
}
