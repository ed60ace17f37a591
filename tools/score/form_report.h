#pragma once

#include "score/seam_report.h"

#include <cstdint>
#include <string>
#include <vector>

// Whether a piece has form: it opens on its tonic, its phrases end on cadences, a section
// of it returns, it does not fall into chord loops, its loudest stretch lies past its
// middle, and it ends on its tonic chord held. Measured from the labels of its half-bars
// and its notes.

// Half-bars in one window of the loudest stretch: eight bars of 4/4.
constexpr int LOUDEST_WINDOW_HALF_BARS = 16;
// Half-bars in a label sequence that counts as recurring.
constexpr int RECURRING_HALF_BARS = 8;

// One piece to measure.
struct FormSubject
{
    std::vector<std::string> labels; // one per half-bar
    std::vector<SoundingNote> notes; // as written, 1920 ticks a half-bar
    int tonic = 0;                   // pitch class of the key the labels name
    bool minor = false;
    int transposition = 0;            // semitones from the labels' key to the notes'
    std::vector<int> phraseEnds;      // the last half-bar of each phrase
    std::vector<std::string> notices; // what the piece could not give its form, if planned
};

// The figures of several pieces, kept as counts so that pieces pool.
struct FormCounts
{
    int pieces = 0;
    int heldTonicEndings = 0; // last chord the tonic triad on its root, 3 notes or more, held
                              // a whole half-bar or more
    int tonicOpenings = 0;    // first half-bar's label starts on the tonic chord
    int phraseEnds = 0;
    int cadentialPhraseEnds = 0; // of them, labels ending on the tonic or a dominant chord
    int halfBars = 0;
    int recurringHalfBars = 0; // in an 8-half-bar label sequence that stands elsewhere too
    int loopHalfBars = 0;      // in six labels alternating A B A B A B
    int climaxesInside = 0;    // loudest 16-half-bar window centred at 0.5..0.8 of the piece
};

// Adds the figures of `piece` to `counts`.
void addForm(const FormSubject& piece, FormCounts& counts);

// The half-bars of `labels` that lie in some window of 8 labels whose sequence also stands
// at another place, and those that lie in six labels alternating A B A B A B.
int recurringHalfBars(const std::vector<std::string>& labels);
int loopHalfBars(const std::vector<std::string>& labels);

// Where the loudest window of 16 half-bars of `notes` (by mean note-on velocity) is
// centred, as a share of `halfBars`; 0.5 for a piece no longer than the window.
double loudestWindowCentre(const std::vector<SoundingNote>& notes, int halfBars);

// One row of the form table.
struct FormRow
{
    const char* what;
    double value; // a count of pieces, or a share in per cent
    double low;   // the goal's range, inclusive
    double high;
    bool percent;

    bool met() const { return value >= low && value <= high; }
};

// The rows for `counts`: held tonic endings, tonic openings, cadential phrase ends,
// recurring half-bars, loop half-bars, climaxes at 0.5..0.8. Empty for no pieces.
std::vector<FormRow> formRows(const FormCounts& counts);

// The table of rows against their goals: a column for the runs as they are and one for
// the runs with form.
std::string formatFormTable(const FormCounts& plain, const FormCounts& formed);
