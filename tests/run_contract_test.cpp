// The reproducibility contract, once: for a seed and length, the run layer's sequence, its
// stream, and every program that makes the built-in piece (zavizov, zavizov-remix given the
// built-in pair, zavizov-play's dry run, the score tool's generated pieces) agree.

#include "child_process.h"
#include "corpus_fixtures.h"

#include "generate/segment_renderer.h"
#include "output/midi_output.h"
#include "run/run.h"
#include "run/run_arguments.h"
#include "score/generated_pieces.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace fixture;

namespace
{
const std::string SOURCE = ZAVIZOV_SOURCE_DIR;

// Copies the bytes into the vector form that generatePiece takes and returns, so the two can be
// compared.
std::vector<uint8_t> asVector(const QByteArray& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Channel events as (tick, status, note, velocity), the form the stream hands them out in.
using Event = std::array<std::int64_t, 4>;

// Meta events are skipped, so only channel events are compared with the stream's events.
std::vector<Event> channelEvents(const juce::MidiMessageSequence& sequence)
{
    std::vector<Event> events;
    for (const auto* holder : sequence)
    {
        const juce::MidiMessage& m = holder->message;
        if (m.isMetaEvent())
            continue;
        const juce::uint8* data = m.getRawData();
        // Timestamps are doubles; rounding gives whole ticks comparable with the stream's integer
        // ticks.
        events.push_back({std::llround(m.getTimeStamp()), data[0], data[1], data[2]});
    }
    return events;
}

// Adds nothing; it only gives these tests the CorpusTest fixture.
class RunContract : public CorpusTest
{
};
} // namespace

TEST_F(RunContract, EveryProgramMakesTheSamePieceOfASeed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string at = folder.path().toStdString() + "/";
    const std::string piece = SOURCE + "/resources/zavizov.mid";
    const std::string labels = SOURCE + "/resources/vozuvovizir";
    Corpus corpus;
    // An empty result means the built-in corpus loaded.
    ASSERT_FALSE(loadEmbeddedCorpus(corpus).has_value());

    // 2147483647 is the largest int32 seed; the casts to uint32 below keep its value.
    for (const std::int32_t seed : {1, 42, 2147483647})
    {
        const std::string seedText = std::to_string(seed);
        SCOPED_TRACE("seed " + seedText);
        constexpr std::int32_t NBEATS = 40;
        const std::string length = std::to_string(NBEATS);

        ASSERT_EQ(runChild(ZAVIZOV_PROGRAM, {at + "zavizov.mid", length, seedText}).status, 0);
        const QByteArray written = fileContents(at + "zavizov.mid");

        juce::MidiMessageSequence sequence =
            runToSequence(corpus, static_cast<std::uint32_t>(seed), NBEATS);
        // Links each note-on to its note-off in the JUCE sequence before it is serialised and
        // compared byte for byte with zavizov's file.
        updateMatchedPairs(sequence);
        EXPECT_EQ(serialiseMidiFile(sequence), written);

        std::optional<EventStream> stream =
            runToStream(corpus, static_cast<std::uint32_t>(seed), 2 * NBEATS);
        ASSERT_TRUE(stream.has_value());
        // Read before the stream is drained, for the player's expected line at the end.
        const int drawnTransposition = stream->generator->transposition;
        std::vector<Event> streamed;
        // Drains until the stream returns nothing; each event's tick and three bytes become one
        // Event, the form channelEvents gives.
        while (const std::optional<StreamEvent> e = nextStreamEvent(*stream))
            streamed.push_back({e->tick, e->bytes[0], e->bytes[1], e->bytes[2]});
        EXPECT_EQ(streamed, channelEvents(sequence));

        // With the built-in labels, plain choosing and kept durations, the remix must equal
        // zavizov's file.
        ASSERT_EQ(
            runChild(ZAVIZOV_REMIX_PROGRAM, {"-q", "--plain", "--keep-durations", "--labels",
                                             labels, piece, at + "remix.mid", length, seedText})
                .status,
            0);
        EXPECT_EQ(fileContents(at + "remix.mid"), written);

        const auto generated =
            generatePiece(asVector(fileContents(piece)), asVector(fileContents(labels)), NBEATS,
                          static_cast<std::uint32_t>(seed));
        ASSERT_TRUE(generated.has_value());
        EXPECT_EQ(*generated, asVector(written));

        // The player names the tempo and transposition of its run before it plays.
        const ChildOutcome played =
            runChild(ZAVIZOV_PLAY_PROGRAM, {"--dry-run", "-q", length, seedText});
        ASSERT_EQ(played.status, 0) << played.err.constData();
        char tempoLine[80];
        // 60e6 divided by microseconds per quarter gives quarters per minute, so 500000 prints
        // 120.0; %+d always prints a sign, as in +1 or -4.
        std::snprintf(tempoLine, sizeof tempoLine,
                      "tempo %.1f quarter notes per minute, transposition %+d\n",
                      60e6 / stream->tempo, drawnTransposition);
        EXPECT_TRUE(played.out.contains(tempoLine)) << played.out.constData();
    }
}

// The companions' numbers: one reading for every program, in the range where each seed
// means to them what it means to zavizov.
TEST(RunArguments, SeedsAndWholeNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<std::int32_t> seed;
    };
    // The whole int32 range is accepted and one past either end is refused; a sign is allowed once
    // and only at the front, with no spaces, decimals or hex.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"3000000000", std::nullopt},
        {"4294967295", std::nullopt},
        {"-2147483649", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"42abc", std::nullopt},
        {"4.2", std::nullopt},
        {"0x20", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSeed(c.text), c.seed) << '"' << c.text << '"';

    // Both bounds are inclusive: 20 passes with a maximum of 20, while 0 and 21 fail.
    EXPECT_EQ(parseWholeNumber("20", 1, 20), 20);
    EXPECT_EQ(parseWholeNumber("21", 1, 20), std::nullopt);
    EXPECT_EQ(parseWholeNumber("0", 1, 20), std::nullopt);
    EXPECT_EQ(seedProblem("x"),
              "randomSeed must be a whole number from -2147483648 to 2147483647, not \"x\"");
    // A hundred drawn seeds, none of them negative.
    for (int i = 0; i < 100; ++i)
        EXPECT_GE(freshSeed(), 0);
}

TEST(RunArguments, KeysAndTempos)
{
    Corpus major;
    Corpus minor;
    // A minor corpus with tonic 9, which the cases below name A minor ("Am" gives 0).
    minor.tonic = 9;
    minor.minor = true;
    struct KeyCase
    {
        const Corpus* corpus;
        const char* name;
        std::optional<int> transposition;
    };
    // Transpositions run from -4 to 7, so Ab is -4 rather than 8 and B is -1; both spellings of a
    // key agree, and a key of the other mode, a lowercase name, H or a double sharp is refused.
    const KeyCase keys[] = {
        {&major, "C", 0},
        {&major, "Db", 1},
        {&major, "C#", 1},
        {&major, "G", 7},
        {&major, "Ab", -4},
        {&major, "G#", -4},
        {&major, "B", -1},
        {&major, "Cb", -1},
        {&major, "E#", 5},
        {&major, "F#", 6},
        {&major, "Am", std::nullopt},
        {&major, "H", std::nullopt},
        {&major, "c", std::nullopt},
        {&major, "C##", std::nullopt},
        {&major, "", std::nullopt},
        {&minor, "Am", 0},
        {&minor, "Em", 7},
        {&minor, "F#m", -3},
        {&minor, "Bbm", 1},
        {&minor, "C", std::nullopt},
    };
    for (const KeyCase& c : keys)
    {
        std::string problem;
        EXPECT_EQ(transpositionForKey(c.name, *c.corpus, problem), c.transposition)
            << '"' << c.name << '"';
        // The problem text is filled exactly when no transposition is given back.
        EXPECT_EQ(problem.empty(), c.transposition.has_value()) << problem;
    }
    std::string problem;
    transpositionForKey("Dm", major, problem);
    EXPECT_EQ(problem, "the piece is in a major key (C): name a major key such as D");

    // Every transposition the seed can draw, named as musicians spell the key.
    const char* majorNames[] = {"Ab", "A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "F#", "G"};
    const char* minorNames[] = {"Fm", "F#m", "Gm",  "G#m", "Am",  "Bbm",
                                "Bm", "Cm",  "C#m", "Dm",  "Ebm", "Em"};
    // t from -4 to 7 covers all twelve keys; t + 4 indexes the name tables, so -4 is Ab or Fm, and
    // each major name must read back to its t.
    for (int t = -4; t <= 7; ++t)
    {
        EXPECT_EQ(keyName(t, major), majorNames[t + 4]);
        EXPECT_EQ(keyName(t, minor), minorNames[t + 4]);
        EXPECT_EQ(transpositionForKey(keyName(t, major), major, problem), t);
    }

    struct TempoCase
    {
        const char* text;
        std::optional<int> microseconds;
    };
    // Tempos from 20 to 400 quarters per minute inclusive become 60e6 divided by the tempo,
    // rounded: 97.5 gives 615384.6, so 615385; exponents, signs and units are refused.
    const TempoCase tempos[] = {
        {"120", 500000},        {"97.5", 615385},         {"20", 3000000},
        {"400", 150000},        {"19.9", std::nullopt},   {"400.1", std::nullopt},
        {"-120", std::nullopt}, {"1e2", std::nullopt},    {"", std::nullopt},
        {"fast", std::nullopt}, {"120bpm", std::nullopt},
    };
    for (const TempoCase& c : tempos)
        EXPECT_EQ(parseTempo(c.text), c.microseconds) << '"' << c.text << '"';
}

// A choice that names what the seed would have drawn changes nothing; another changes only
// what it names.
TEST_F(RunContract, KeyAndTempoChoicesKeepTheSeedsOtherDraws)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string at = folder.path().toStdString() + "/";
    const std::string piece = SOURCE + "/resources/zavizov.mid";
    const std::string labels = SOURCE + "/resources/vozuvovizir";
    // Options for the built-in pair come first, then the choices, then piece, output, 20 beats and
    // seed 1; only the exit status is given back.
    const auto remix = [&](std::vector<std::string> choices, const std::string& out)
    {
        std::vector<std::string> arguments = {"-q", "--plain", "--keep-durations", "--labels",
                                              labels};
        arguments.insert(arguments.end(), choices.begin(), choices.end());
        arguments.insert(arguments.end(), {piece, at + out, "20", "1"});
        return runChild(ZAVIZOV_REMIX_PROGRAM, arguments).status;
    };
    // Seed 1 draws transposition +1 (Db) and tempo choice 7.
    ASSERT_EQ(runChild(ZAVIZOV_PROGRAM, {at + "zavizov.mid", "20", "1"}).status, 0);
    // Naming the key seed 1 draws anyway must leave the file unchanged.
    ASSERT_EQ(remix({"--key", "Db"}, "same.mid"), 0);
    EXPECT_EQ(fileContents(at + "same.mid"), fileContents(at + "zavizov.mid"));

    Corpus corpus;
    ASSERT_FALSE(loadEmbeddedCorpus(corpus).has_value());
    RunChoices choices;
    // D is transposition 2 and 120 per minute is 500000 microseconds, the values the command line
    // below must parse to.
    choices.transposition = 2;
    choices.tempo = 500000;
    juce::MidiMessageSequence chosen = runToSequence(corpus, 1, 20, choices);
    updateMatchedPairs(chosen);
    ASSERT_EQ(remix({"--key", "D", "--tempo", "120"}, "chosen.mid"), 0);
    EXPECT_EQ(fileContents(at + "chosen.mid"), serialiseMidiFile(chosen));
    // The same notes a semitone higher, at the same times.
    juce::MidiMessageSequence drawn = runToSequence(corpus, 1, 20);
    updateMatchedPairs(drawn);
    const std::vector<Event> before = channelEvents(drawn);
    std::vector<Event> after = channelEvents(chosen);
    ASSERT_EQ(after.size(), before.size());
    // Seed 1 draws +1 and the choice is +2, so each note number is one higher while each tick
    // stays the same.
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ(after[i][0], before[i][0]);
        EXPECT_EQ(after[i][2], before[i][2] + 1);
    }

    const ChildOutcome played = runChild(
        ZAVIZOV_PLAY_PROGRAM, {"--dry-run", "-q", "--key", "D", "--tempo", "120", "4", "1"});
    ASSERT_EQ(played.status, 0) << played.err.constData();
    EXPECT_TRUE(played.out.contains("tempo 120.0 quarter notes per minute, transposition +2\n"))
        << played.out.constData();
    EXPECT_TRUE(played.out.contains("writes this piece in the seed's own key and tempo)"));
    // The built-in piece is in a major key, so a minor key name is a usage error (status 2).
    EXPECT_EQ(runChild(ZAVIZOV_PLAY_PROGRAM, {"--dry-run", "--key", "Dm", "4", "1"}).status, 2);
}
