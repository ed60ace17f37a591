// zavizov_answer_phrases PHRASE.mid SEED... : plays a phrase from a file into the answer stage
// as zavizov-play --answer hears it (its first note on tick 0, at the file's first tempo),
// once per seed, and for each writes STEM-SEED-answer.mid (the answer alone, from its first
// half-bar), STEM-SEED-both.mid (the phrase, the rest and the answer as they sound) and
// STEM.txt (the phrase's labels as heard), STEM being PHRASE without ".mid". Prints per seed
// the answer's notes and how many are the phrase's own notes at their place in a half-bar.

#include "output/midi_output.h"
#include "run/answer.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// True only when the file opens and every byte of `bytes` is written.
bool write(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Notes with velocity 0 become note-offs on channel 1; the sequence is sorted and its note pairs
// matched before it is serialised at PIECE_PPQ ticks a quarter.
QByteArray midiOf(const std::vector<FollowNote>& notes, int tempo)
{
    juce::MidiMessageSequence sequence = createOutputSequence(tempo);
    for (const FollowNote& note : notes)
        sequence.addEvent(
            note.velocity > 0
                ? juce::MidiMessage::noteOn(1, note.pitch, static_cast<juce::uint8>(note.velocity))
                : juce::MidiMessage::noteOff(1, note.pitch),
            static_cast<double>(note.tick));
    sequence.sort();
    sequence.updateMatchedPairs();
    return serialiseMidiFile(sequence, PIECE_PPQ);
}
} // namespace

int main(int argc, char** argv)
{
    // Needs the phrase file and at least one seed: exit code 2 for usage, 1 when the phrase cannot
    // be read or an output cannot be written.
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: zavizov_answer_phrases PHRASE.mid SEED...\n");
        return 2;
    }
    Piece piece;
    if (const auto problem = readPieceFile(argv[1], piece, PieceChoice{true, {}}))
    {
        std::fprintf(stderr, "%s: %s\n", argv[1], problem->toUtf8().constData());
        return 1;
    }
    // A phrase file without tempo events is heard at DEFAULT_MICROSECONDS_PER_QUARTER.
    const int tempo = piece.tempos.isEmpty() ? DEFAULT_MICROSECONDS_PER_QUARTER
                                             : piece.tempos[0].microsecondsPerQuarter;
    std::string stem = argv[1];
    if (stem.ends_with(".mid"))
        stem.resize(stem.size() - 4);
    // Every tick below is shifted by the first note's start, so the phrase begins on tick 0.
    const std::int64_t first = piece.notes.first().start;
    for (int s = 2; s < argc; ++s)
    {
        // A fresh answerer for each seed, so no seed's run sees another's phrase or answer.
        Answerer answerer = startAnswering(static_cast<std::uint32_t>(std::atoll(argv[s])), tempo);
        struct Touch
        {
            std::int64_t tick;
            int pitch;
            int velocity;
        };
        // Each note gives two touches, its strike and its release (velocity 0) at the key's end.
        std::vector<Touch> touches;
        std::vector<FollowNote> both;
        for (const PieceNote& note : piece.notes)
        {
            touches.push_back({note.start - first, note.pitch, note.velocity});
            touches.push_back({note.keyEnd - first, note.pitch, 0});
        }
        // At equal ticks releases sort before strikes, so a note ending where another begins is
        // let go first; the stable sort keeps equal touches in note order.
        std::stable_sort(touches.begin(), touches.end(),
                         [](const Touch& a, const Touch& b) {
                             return a.tick < b.tick ||
                                    (a.tick == b.tick && a.velocity < b.velocity);
                         });
        std::vector<FollowNote> answer;
        std::int64_t answerStart = -1;
        // Advances the answerer to `tick`; the answer's notes are written relative to the start of
        // the latest answer begun, so STEM-SEED-answer.mid opens at its first half-bar.
        const auto take = [&](std::int64_t tick)
        {
            const AnswerStep step = answerUpTo(answerer, tick);
            for (const StartedAnswer& started : step.answers)
                answerStart = started.start;
            for (const FollowNote& note : step.notes)
            {
                both.push_back(note);
                answer.push_back({note.tick - answerStart, note.pitch, note.velocity});
            }
        };
        for (const Touch& touch : touches)
        {
            // Taking the answer up to the touch first puts the answer's earlier notes ahead of the
            // touch in `both`.
            take(touch.tick);
            both.push_back({touch.tick, touch.pitch, touch.velocity});
            if (touch.velocity > 0)
                answerStrike(answerer, touch.tick, touch.pitch, touch.velocity);
            else
                answerRelease(answerer, touch.tick, touch.pitch);
        }
        // Runs on past the last touch by four half-bars for every half-bar of the phrase and two
        // more, so the answer has time to finish.
        take(touches.back().tick + 4 * SEGMENT_TICKS * (piece.halfBars + 2));
        int ons = 0;
        int own = 0;
        for (const FollowNote& note : answer)
        {
            if (note.velocity == 0)
                continue;
            ++ons;
            // A note counts as the phrase's own when some phrase note has its pitch and lies, in
            // its half-bar, at most 49 ticks before it.
            const std::int64_t place = note.tick % SEGMENT_TICKS;
            own +=
                std::any_of(piece.notes.cbegin(), piece.notes.cend(),
                            [&](const PieceNote& mine)
                            {
                                const std::int64_t at = (mine.start - first) % SEGMENT_TICKS;
                                return mine.pitch == note.pitch && place >= at && place < at + 50;
                            });
        }
        const std::string prefix = stem + "-" + argv[s];
        if (!write(prefix + "-answer.mid", midiOf(answer, tempo)) ||
            !write(prefix + "-both.mid", midiOf(both, tempo)) ||
            !write(stem + ".txt", learntLabelText(answerer)))
        {
            std::fprintf(stderr, "cannot write %s files\n", prefix.c_str());
            return 1;
        }
        // With no struck notes the share is printed as 0 rather than dividing by zero.
        std::printf("seed %s: answer from tick %lld, %d notes, %d the phrase's own (%.1f %%)\n",
                    argv[s], static_cast<long long>(answerStart), ons, own,
                    ons > 0 ? 100.0 * own / ons : 0.0);
    }
    return 0;
}
