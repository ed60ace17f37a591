// A label text written by a user: what an editor adds without showing it is either dropped
// (a byte-order mark) or refused where it stands, never read as part of a label.

#include "corpus/reference_assets.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace
{
TEST(UserLabelText, DropsAByteOrderMarkAndRefusesInvisibleBytesWhereTheyStand)
{
    struct LabelTextCase
    {
        const char* name;
        QByteArray text;
        QStringList labels;  // when read
        const char* refusal; // when refused: the start of the line
    };
    const LabelTextCase cases[] = {
        {"plain ASCII, any ASCII whitespace",
         "C G\tAm\r\nF\x0B\x0C"
         "C\n",
         {"C", "G", "Am", "F", "C"},
         nullptr},
        {"a byte-order mark at the start",
         "\xEF\xBB\xBF"
         "C G\n",
         {"C", "G"},
         nullptr},
        {"a byte-order mark later",
         "C \xEF\xBB\xBF"
         "G\n",
         {},
         "line 1, column 3: byte 0xef"},
        {"a no-break space, ISO 8859-1",
         "C G\nAm\xA0"
         "F\n",
         {},
         "line 2, column 3: byte 0xa0"},
        {"a no-break space, UTF-8", "C\xC2\xA0G\n", {}, "line 1, column 2: byte 0xc2"},
        {"a zero-width space", "C \xE2\x80\x8BG\n", {}, "line 1, column 3: byte 0xe2"},
        {"a control character", "C G\x7F\n", {}, "line 1, column 4: byte 0x7f"},
        {"a NUL byte", QByteArray("C\0G", 3), {}, "line 1, column 2: byte 0x00"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        QByteArray bytes = row.text;
        const auto problem = prepareUserLabelText(bytes);
        if (row.refusal != nullptr)
        {
            ASSERT_TRUE(problem.has_value());
            EXPECT_TRUE(problem->startsWith(QLatin1String(row.refusal))) << problem->toStdString();
            EXPECT_FALSE(problem->contains(QLatin1Char('\n')));
            continue;
        }
        ASSERT_FALSE(problem.has_value()) << problem->toStdString();
        EXPECT_EQ(parseLabelText(bytes), row.labels);
    }
}

// The built-in label text keeps its own reading, in which 160 separates and 133 is part of
// a label: only a user's text is held to ASCII.
TEST(UserLabelText, TheBuiltInReadingIsUnchanged)
{
    EXPECT_EQ(parseLabelText("C\xA0G\x85 Am"),
              (QStringList{"C", QString::fromLatin1("G\x85"), "Am"}));
}
} // namespace
