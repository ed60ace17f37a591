#pragma once

#include <QString>

#include <optional>

// What a label says of its half-bar, read from its text: the chord of each beat and the
// texture family. Two kinds of label text are read. The labeller's chord names ("C", "Dm",
// "G7", "Fmaj7", "Bm7b5", "F#dim7", "Ebaug", "Csus4", "CtoF" for a half-bar whose beats
// differ) and the built-in piece's labels, a chord name followed by its texture letters
// (p, h, v, t, u) and its marks: x and 7 a seventh, z a sixth, s a suspension resolved on
// beat two, a second root for a chord on beat two ("CG", "FD"), m after the letters for the
// same root minor on beat two ("Fhm").

struct LabelChord
{
    int root = 0;            // pitch class, C = 0
    bool minor = false;      // minor or diminished third
    bool diminished = false; // diminished fifth
    bool suspended = false;  // a fourth in place of the third
};

struct LabelMeaning
{
    LabelChord first; // the chord of beat one
    LabelChord last;  // the chord of beat two
    QChar texture;    // the last texture letter, or a null QChar for the plain texture
};

// The meaning of `label`; nothing for a rest or a text of neither kind.
std::optional<LabelMeaning> labelMeaning(const QString& label);

// A key as a run's corpus names it.
struct FormKey
{
    int tonic = 0; // pitch class
    bool minor = false;
};

// The tonic triad of `key` (its seventh allowed), not suspended.
bool isTonicChord(const LabelChord& chord, FormKey key);

// A chord of dominant function in `key`: the major triad or seventh on its fifth degree, or
// any chord on its leading tone (the diminished triad and sevenths).
bool isDominantChord(const LabelChord& chord, FormKey key);
