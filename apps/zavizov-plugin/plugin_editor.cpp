/*
 * Builds the plugin's window and keeps its bottom panel current. The constructor makes one row per
 * ranged parameter other than bypass, picks a control to fit the parameter's class, and binds it
 * with the matching JUCE attachment. Below the rows, three labels show the bar and beat, the chord
 * now sounding, and the chords to come. A timer calls refreshNowPlaying ten times a second; it
 * reads the processor's NowPlaying. While following, it names the follower's chords in the
 * built-in corpus's key. Otherwise it names label texts, read once at construction, moved by the
 * piece's transposition.
 */
#include "plugin_editor.h"

#include "sheet_notation.h"

#include "run/corpus.h"

#include <optional>

namespace
{
constexpr int WIDTH = 460;
constexpr int MARGIN = 16;
constexpr int TITLE_HEIGHT = 36;
constexpr int ROW_HEIGHT = 32;
constexpr int NAME_WIDTH = 190;
constexpr int NOW_PLAYING_HEIGHT = 64;
constexpr int COMING_HEIGHT = 28;
constexpr int REFRESHES_PER_SECOND = 10;
constexpr int QUARTERS_PER_BAR = 4;
constexpr int QUARTERS_PER_HALF_BAR = 2;

const juce::Colour BACKGROUND{0xff20242b};
const juce::Colour PANEL{0xff2c323b};
const juce::Colour TEXT{0xffe8e6e1};
const juce::Colour DIM_TEXT{0xff9aa3ad};

// The label texts by the walk's numbers; the built-in piece numbers its labels alike for
// every seed and key.
QStringList walkLabelTexts()
{
    // A default piece is started only to read its label texts. When the corpus cannot be played
    // the list is empty, and every label then names no chord.
    const std::optional<PieceTimeline> piece = startPiece(PieceSettings{});
    return piece ? piece->stream.walk.keys.texts : QStringList();
}

// The key the follower names its chords in: the built-in piece's.
PieceKey followedKey()
{
    // Called once per chord on every refresh; with no playable corpus the chords are named in a
    // default-constructed key.
    const Corpus* corpus = playableBuiltInCorpus();
    return corpus ? PieceKey{corpus->tonic, corpus->minor} : PieceKey{};
}

// The control that fits the parameter's kind: a menu for a choice, a switch for an on-off
// setting, else a number with buttons for whole numbers and a slider for the rest.
std::unique_ptr<juce::Component> controlFor(juce::RangedAudioParameter& parameter)
{
    // Checked by parameter class: a choice gets a menu, a bool a toggle, an int a number with
    // buttons, and anything else a horizontal slider.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
    {
        auto menu = std::make_unique<juce::ComboBox>();
        // Item IDs start at 1 because a JUCE ComboBox keeps ID 0 for "nothing selected".
        menu->addItemList(choice->choices, 1);
        return menu;
    }
    if (dynamic_cast<juce::AudioParameterBool*>(&parameter) != nullptr)
        return std::make_unique<juce::ToggleButton>();
    const bool whole = dynamic_cast<juce::AudioParameterInt*>(&parameter) != nullptr;
    auto slider = std::make_unique<juce::Slider>(whole ? juce::Slider::IncDecButtons
                                                       : juce::Slider::LinearHorizontal,
                                                 juce::Slider::TextBoxLeft);
    // The text box is 24 pixels tall, so it fits the row, which is 32 pixels less 2 above and 2
    // below.
    slider->setTextBoxStyle(juce::Slider::TextBoxLeft, false, 110, ROW_HEIGHT - 8);
    if (whole)
        slider->setIncDecButtonsMode(juce::Slider::incDecButtonsDraggable_Vertical);
    return slider;
}
} // namespace

juce::String chordNowPlaying(const QString& label, int beat, int transposition)
{
    // Beat 0 takes the first chord of the label's pair, and any other beat takes the second; the
    // caller passes the quarter within the half-bar, 0 or 1.
    const std::optional<ChordSymbol> source = chordsOfLabel(label)[beat == 0 ? 0 : 1];
    if (!source)
        return {};
    ChordSymbol chord = *source;
    // The bass moves with the root, so a slash chord keeps its shape under transposition.
    chord.root = transposeSpelling(chord.root, transposition);
    if (chord.bass)
        chord.bass = transposeSpelling(*chord.bass, transposition);
    return juce::String(chordText(chord));
}

ZavizovEditor::ZavizovEditor(ZavizovProcessor& processor)
    : AudioProcessorEditor(processor), zavizov(processor), labelTexts(walkLabelTexts())
{
    title.setText("zavizov", juce::dontSendNotification);
    title.setFont(juce::Font(22.0f, juce::Font::bold));
    title.setColour(juce::Label::textColourId, TEXT);
    addAndMakeVisible(title);

    // Rows follow the processor's parameter order. Parameters that are not ranged, and the bypass
    // parameter, get no row.
    for (juce::AudioProcessorParameter* each : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(each);
        if (parameter == nullptr || each == processor.getBypassParameter())
            continue;
        Row row;
        row.name = std::make_unique<juce::Label>();
        row.name->setText(parameter->getName(64), juce::dontSendNotification);
        row.name->setColour(juce::Label::textColourId, TEXT);
        addAndMakeVisible(*row.name);
        row.control = controlFor(*parameter);
        row.control->setComponentID(parameter->getParameterID());
        row.control->setTitle(parameter->getName(64));
        addAndMakeVisible(*row.control);
        // The attachment is chosen by the control's own type. Row declares it after the control,
        // so it is destroyed first.
        if (auto* menu = dynamic_cast<juce::ComboBox*>(row.control.get()))
            row.choice = std::make_unique<juce::ComboBoxParameterAttachment>(*parameter, *menu);
        else if (auto* button = dynamic_cast<juce::ToggleButton*>(row.control.get()))
            row.toggle = std::make_unique<juce::ButtonParameterAttachment>(*parameter, *button);
        else if (auto* slider = dynamic_cast<juce::Slider*>(row.control.get()))
            row.slider = std::make_unique<juce::SliderParameterAttachment>(*parameter, *slider);
        rows.push_back(std::move(row));
    }

    for (juce::Label* line : {&position, &chord, &coming})
    {
        line->setColour(juce::Label::textColourId, TEXT);
        addAndMakeVisible(*line);
    }
    position.setFont(juce::Font(18.0f));
    chord.setFont(juce::Font(26.0f, juce::Font::bold));
    chord.setJustificationType(juce::Justification::centredRight);
    position.setComponentID("position");
    chord.setComponentID("chord");
    coming.setComponentID("coming");
    coming.setFont(juce::Font(16.0f));
    coming.setJustificationType(juce::Justification::centredRight);

    setResizable(true, false);
    // The height grows with the number of rows: 176 + 32 × rows, so 5 rows give 336.
    const int height = 2 * MARGIN + TITLE_HEIGHT + static_cast<int>(rows.size()) * ROW_HEIGHT +
                       MARGIN + NOW_PLAYING_HEIGHT + COMING_HEIGHT;
    // The width may run from 345 to 1380 pixels, and the height from the computed minimum up to
    // three times it.
    setResizeLimits(WIDTH * 3 / 4, height, WIDTH * 3, height * 3);
    setSize(WIDTH, height);
    // Filled once before the timer's first tick, so the panel does not open empty.
    refreshNowPlaying();
    startTimerHz(REFRESHES_PER_SECOND);
}

ZavizovEditor::~ZavizovEditor()
{
    // Stopped before the members go, so that no refresh touches labels being destroyed.
    stopTimer();
}

void ZavizovEditor::paint(juce::Graphics& g)
{
    g.fillAll(BACKGROUND);
    g.setColour(PANEL);
    // The 8-pixel expansion matches the reduced(8) in resized(), so the panel covers the whole
    // bottom area.
    g.fillRoundedRectangle(position.getBounds()
                               .getUnion(chord.getBounds())
                               .getUnion(coming.getBounds())
                               .toFloat()
                               .expanded(8),
                           6.0f);
}

void ZavizovEditor::resized()
{
    juce::Rectangle<int> area = getLocalBounds().reduced(MARGIN);
    title.setBounds(area.removeFromTop(TITLE_HEIGHT));
    for (Row& row : rows)
    {
        juce::Rectangle<int> line = area.removeFromTop(ROW_HEIGHT).reduced(0, 2);
        row.name->setBounds(line.removeFromLeft(NAME_WIDTH));
        row.control->setBounds(line);
    }
    area.removeFromTop(MARGIN);
    // The bottom area is 92 pixels less 8 on each side. "coming" takes its lowest 24 pixels, the
    // chord takes the right third of the rest, and the position takes what remains.
    juce::Rectangle<int> bottom = area.removeFromTop(NOW_PLAYING_HEIGHT + COMING_HEIGHT).reduced(8);
    coming.setBounds(bottom.removeFromBottom(COMING_HEIGHT - 4));
    chord.setBounds(bottom.removeFromRight(bottom.getWidth() / 3));
    position.setBounds(bottom);
}

juce::String ZavizovEditor::refreshNowPlaying()
{
    const NowPlaying now = zavizov.nowPlaying();
    if (!now.playing)
    {
        position.setText("Stopped", juce::dontSendNotification);
        position.setColour(juce::Label::textColourId, DIM_TEXT);
        chord.setText({}, juce::dontSendNotification);
        coming.setText({}, juce::dontSendNotification);
        return position.getText();
    }
    position.setColour(juce::Label::textColourId, TEXT);
    // The quarter count from the start gives the bar and beat: quarter 9 gives "Bar 3, beat 2".
    position.setText("Bar " + juce::String(now.quarter / QUARTERS_PER_BAR + 1) + ", beat " +
                         juce::String(now.quarter % QUARTERS_PER_BAR + 1),
                     juce::dontSendNotification);
    juce::String name;
    juce::StringArray next;
    if (zavizov.following())
    {
        // The first chord in mind is the one now; any after it go to the "coming" line.
        const QList<BeatChord> inMind = zavizov.chordsInMind();
        for (qsizetype i = 0; i < inMind.size(); ++i)
        {
            const juce::String each(chordName(inMind[i], followedKey()).toStdString());
            if (i == 0)
                name = each;
            else
                next.add(each);
        }
    }
    else
    {
        const auto nameOf = [&](int label, int beat)
        {
            // A label number outside the text list, a negative one for instance, names nothing.
            return label >= 0 && label < labelTexts.size()
                       ? chordNowPlaying(labelTexts[label], beat, now.transposition)
                       : juce::String();
        };
        // The quarter's parity picks which chord of the half-bar's pair is sounding.
        name = nameOf(now.label, now.quarter % QUARTERS_PER_HALF_BAR);
        // What the next two half-bars start with, where it changes.
        juce::String last = name;
        // Each coming half-bar is named by its first chord, and repeats are skipped. With "G" now
        // and next labels naming G then C, the line reads "then C".
        for (const std::int16_t label : zavizov.nextLabels().labels)
            if (const juce::String each = nameOf(label, 0); each.isNotEmpty() && each != last)
            {
                next.add(each);
                last = each;
            }
    }
    chord.setText(name, juce::dontSendNotification);
    coming.setText(next.isEmpty() ? juce::String() : "then " + next.joinIntoString(", "),
                   juce::dontSendNotification);
    // Returns the position line followed by the chord name, or "Stopped" alone.
    return position.getText() + " " + name;
}

void ZavizovEditor::timerCallback()
{
    refreshNowPlaying();
}
