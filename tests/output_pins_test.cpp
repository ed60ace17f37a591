// Whole runs of the built program against the table of pinned outputs: every length from
// none to the longest, several seeds each. Any change to the draws, the tables, the
// rendering, the pairing or the file layout shows here as a changed size or digest.

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Runs at or beyond this length take seconds each; they run in the optimised build only.
constexpr long LONG_RUN_NBEATS = 100000;

struct Pin
{
    QString nbeats;
    QString seed;
    qsizetype bytes;
    QByteArray sha256;
};

std::vector<Pin> readPins()
{
    QFile table(QStringLiteral(ZAVIZOV_SOURCE_DIR "/tests/data/output_pins.txt"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    std::vector<Pin> pins;
    while (!table.atEnd())
    {
        const QByteArray line = table.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 4)
            return {};
        pins.push_back({QString::fromLatin1(fields[0]), QString::fromLatin1(fields[1]),
                        fields[2].toLongLong(), fields[3]});
    }
    return pins;
}

void checkPins(bool longRuns)
{
    const std::vector<Pin> pins = readPins();
    ASSERT_FALSE(pins.empty()) << "tests/data/output_pins.txt is missing or malformed";
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("piece.mid"));
    for (const Pin& pin : pins)
    {
        if ((pin.nbeats.toLong() >= LONG_RUN_NBEATS) != longRuns)
            continue;
        QProcess process;
        process.start(ZAVIZOV_PROGRAM, {out, pin.nbeats, pin.seed});
        ASSERT_TRUE(process.waitForFinished(300000));
        ASSERT_EQ(process.exitCode(), 0)
            << pin.nbeats.toStdString() << " " << pin.seed.toStdString();
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray image = file.readAll();
        EXPECT_EQ(image.size(), pin.bytes)
            << pin.nbeats.toStdString() << " " << pin.seed.toStdString();
        EXPECT_EQ(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex(), pin.sha256)
            << pin.nbeats.toStdString() << " " << pin.seed.toStdString();
    }
}

TEST(OutputPins, ShortRunsKeepTheirBytes)
{
    checkPins(false);
}

TEST(OutputPins, LongRunsKeepTheirBytes)
{
#ifndef NDEBUG
    GTEST_SKIP() << "runs of 100000 beats and more are checked in the optimised build only";
#endif
    checkPins(true);
}
} // namespace
