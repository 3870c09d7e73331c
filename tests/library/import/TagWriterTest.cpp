// Writing a new title and artist into audio files: the tags change, the audio and the file's
// mode stay, nothing is left beside the file, a failure leaves the file as it was, and writes of
// one file from several threads end in one whole file.
#include "library/import/TagReader.h"
#include "library/import/TagWriter.h"
#include "platform/decode/AudioFile.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace ryvo;
using ryvo::test::fixturePath;
using ryvo::test::TempHome;

namespace {

QByteArray sha(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The decoded samples, for comparing the audio before and after a write.
std::optional<DecodedAudio> samples(const QString& path) {
    QString error;
    auto audio = decodeAudioFile(path, &error);
    EXPECT_TRUE(audio) << path.toStdString() << ": " << error.toStdString();
    return audio;
}

void expectSameAudio(const std::optional<DecodedAudio>& a, const std::optional<DecodedAudio>& b) {
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->sampleRate, b->sampleRate);
    EXPECT_EQ(a->channels, b->channels);
    EXPECT_TRUE(a->channelData == b->channelData) << "the decoded audio changed";
}

} // namespace

TEST(TagWriter, TheTagsChangeWhileTheAudioTheModeAndTheFolderStayAsTheyWere) {
    const char* fixtures[] = {"reference.mp3", "reference.flac", "reference.m4a", "reference-alac.m4a", "reference.ogg",
                              "reference.wav", "reference.aiff"};
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        TempHome home;
        const QString path = home.file(QString::fromUtf8(name));
        ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("audio/") + QString::fromUtf8(name)), path));
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        ASSERT_TRUE(QFile::setPermissions(path, mode));
        const auto permissions = QFile::permissions(path);
        const auto before = samples(path);

        QString error;
        ASSERT_TRUE(writeTitleAndArtist(path, QStringLiteral("Naïve «Title» \"quoted\""), QStringLiteral("Бьорк & Co"), &error))
            << error.toStdString();
        const auto tags = readFileTags(path, &error);
        ASSERT_TRUE(tags) << error.toStdString();
        EXPECT_EQ(tags->title, QStringLiteral("Naïve «Title» \"quoted\""));
        EXPECT_EQ(tags->artist, QStringLiteral("Бьорк & Co"));
        expectSameAudio(before, samples(path));
        EXPECT_EQ(QFile::permissions(path), permissions);
        EXPECT_EQ(folderEntries(home.path()), QStringList({QString::fromUtf8(name)}));
    }

    // Through a link: the file it points to gets the tags, the link stays a link.
    TempHome home;
    const QString real = home.file(QStringLiteral("real.mp3"));
    const QString link = home.file(QStringLiteral("link.mp3"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("audio/reference.mp3")), real));
    ASSERT_TRUE(QFile::link(real, link));
    QString error;
    ASSERT_TRUE(writeTitleAndArtist(link, QStringLiteral("Linked"), QString(), &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFileTags(real)->title, QStringLiteral("Linked"));
    EXPECT_EQ(folderEntries(home.path()), QStringList({"link.mp3", "real.mp3"}));
}

TEST(TagWriter, AFailedWriteLeavesTheFileAsItWasAndNothingBesideIt) {
    const struct {
        const char* fixture;   // copied in as "track.<ext>"; null: no file at all
        const char* ext;
        bool readOnly;
        const char* reason;
    } cases[] = {
        {"reference.mp3", "mp3", true, "read-only"},
        {"not-audio.mp3", "mp3", false, "no audio"},
        {"truncated.flac", "flac", false, "no tags Ryvo can write"},
        {nullptr, "mp3", false, "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture ? c.fixture : "missing") + (c.readOnly ? " read-only" : ""));
        TempHome home;
        const QString path = home.file(QStringLiteral("track.") + QString::fromUtf8(c.ext));
        if (c.fixture) {
            ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("audio/") + QString::fromUtf8(c.fixture)), path));
        }
        if (c.readOnly) {
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }
        const QByteArray before = sha(path);
        const QStringList entries = folderEntries(home.path());

        QString error;
        EXPECT_FALSE(writeTitleAndArtist(path, QStringLiteral("New"), QStringLiteral("Someone"), &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
        EXPECT_EQ(sha(path), before);
        EXPECT_EQ(folderEntries(home.path()), entries);
    }
}

TEST(TagWriter, WritesOfOneFileFromSeveralThreadsEndInOneWholeFile) {
    TempHome home;
    const QString path = home.file(QStringLiteral("shared.mp3"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("audio/reference.mp3")), path));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const auto before = samples(path);

    constexpr int kWriters = 8;
    std::vector<int> ok(kWriters, 0);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round)
                ok[i] += writeTitleAndArtist(path, QStringLiteral("Writer %1").arg(i), QStringLiteral("Round %1").arg(round));
        });
    for (std::thread& t : writers) t.join();

    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(ok[i], 3) << i;
    const auto tags = readFileTags(path);
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->title && tags->title->startsWith(QStringLiteral("Writer "))) << tags->title.value_or("").toStdString();
    EXPECT_EQ(tags->artist, QStringLiteral("Round 2"));
    expectSameAudio(before, samples(path));
    EXPECT_EQ(folderEntries(home.path()), QStringList({"shared.mp3"}));
}

// A write keeps what the file was beyond its tags: no ID3v1 tag appended to an MP3 that had none
// (after a cut-off last frame, decoders would read it as audio), the file's owner and group, and
// none of the hidden copies a killed write of ours left beside it (others' hidden files stay).
TEST(TagWriter, ATruncatedMp3KeepsItsAudioOwnerAndGroupAndStaleCopiesGo) {
    TempHome home;
    const QString path = home.file(QStringLiteral("cut.mp3"));
    QFile source(fixturePath(QStringLiteral("audio/reference.mp3")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    ASSERT_FALSE(whole.right(128).startsWith("TAG"));
    {
        QFile cut(path);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(whole.left(whole.size() - 300));   // the last frame cut off part way
    }
    const bool mayGiveAway = ::chown(QFile::encodeName(path).constData(), 4321, 4322) == 0;
    const QString stale = home.file(QStringLiteral(".cut.ryvo-Ab12Cd.mp3"));
    const QString notOurs = home.file(QStringLiteral(".cut.notes.mp3"));
    for (const QString& p : {stale, notOurs}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left over");
    }
    const auto before = samples(path);

    QString error;
    ASSERT_TRUE(writeTitleAndArtist(path, QStringLiteral("Cut"), QStringLiteral("Someone"), &error)) << error.toStdString();
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_FALSE(after.readAll().right(128).startsWith("TAG")) << "no tag kind the file did not have";
    expectSameAudio(before, samples(path));
    EXPECT_EQ(readFileTags(path)->title, QStringLiteral("Cut"));
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(notOurs));
    if (mayGiveAway) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

// Files a copy-and-rename cannot rewrite whole are refused with a reason and left as they were:
// one with a second name (the other name would keep the old tags), a WAV of a thousand LIST
// chunks (TagLib's reader takes time quadratic in them), and one of twenty LIST INFO chunks before
// its audio (a save removes each one, moving the audio after it every time).
TEST(TagWriter, HardLinkedFilesAndFilesOfThousandsOfChunksAreRefused) {
    TempHome home;
    const QString linked = home.file(QStringLiteral("linked.mp3"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("audio/reference.mp3")), linked));
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(), QFile::encodeName(home.file(QStringLiteral("other.mp3"))).constData()), 0);

    QFile wavSource(fixturePath(QStringLiteral("audio/reference.wav")));
    ASSERT_TRUE(wavSource.open(QIODevice::ReadOnly));
    QByteArray wav = wavSource.readAll();
    ASSERT_TRUE(wav.startsWith("RIFF"));
    QByteArray list("LIST\x0c\x00\x00\x00INFOINAM\x00\x00\x00\x00", 20);
    wav.append(list.repeated(1000));
    const QString chunky = home.file(QStringLiteral("chunky.wav"));
    QByteArray tagged = wav.left(wav.size() - 1000 * list.size());
    const qsizetype data = tagged.indexOf("data", 12);
    ASSERT_GT(data, 0);
    tagged.insert(data, list.repeated(20));
    const QString manyTags = home.file(QStringLiteral("tagged.wav"));
    for (const auto& [path, bytes] : {std::pair{chunky, wav}, std::pair{manyTags, tagged}}) {
        const quint32 riffSize = quint32(bytes.size() - 8);
        QByteArray sized = bytes;
        for (int i = 0; i < 4; ++i) sized[4 + i] = char(riffSize >> (8 * i));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(sized);
    }
    const struct {
        QString path;
        const char* reason;
    } cases[] = {{linked, "hard links"}, {chunky, "more than 256 chunks"}, {manyTags, "20 tag chunks"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QByteArray before = sha(c.path);
        const QStringList entries = folderEntries(home.path());
        QString error;
        EXPECT_FALSE(writeTitleAndArtist(c.path, QStringLiteral("New"), QStringLiteral("Someone"), &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
        EXPECT_EQ(sha(c.path), before);
        EXPECT_EQ(folderEntries(home.path()), entries);
    }
}
