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

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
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

// Who may reach a file: its owner, group, mode and extended attributes (ACL entries among them).
struct Access {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::map<std::string, std::string> attributes;
    bool operator==(const Access&) const = default;
};

Access accessOf(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    Access a;
    struct stat st {};
    EXPECT_EQ(::stat(p.constData(), &st), 0);
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.mode = st.st_mode & 07777;
    char names[4096];
    const ssize_t n = ::listxattr(p.constData(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t v = ::getxattr(p.constData(), names + at, value, sizeof value);
        a.attributes[names + at] = std::string(value, size_t(std::max<ssize_t>(v, 0)));
    }
    return a;
}

// A POSIX ACL as the kernel keeps it in "system.posix_acl_access"/"_default": the usual entries
// and one granting `named` read and write.
std::string aclGranting(uid_t named) {
    std::string out("\x02\0\0\0", 4);
    auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        for (int i = 0; i < 2; ++i) out += char(tag >> (8 * i));
        for (int i = 0; i < 2; ++i) out += char(perm >> (8 * i));
        for (int i = 0; i < 4; ++i) out += char(id >> (8 * i));
    };
    entry(0x01, 6, ~0u);     // owner
    entry(0x02, 6, named);   // the named user
    entry(0x04, 4, ~0u);     // group
    entry(0x10, 6, ~0u);     // mask
    entry(0x20, 4, ~0u);     // others
    return out;
}

void setAttribute(const QString& path, const char* name, const std::string& value) {
    ASSERT_EQ(::setxattr(QFile::encodeName(path).constData(), name, value.data(), value.size(), 0), 0)
        << name << ": " << std::strerror(errno);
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

// A rewrite replaces the file with a copy, which takes whom the file belongs to and who else may
// reach it: another user's file keeps its owner and group, its ACL entries and its extended
// attributes, and a file without an ACL gets none from its folder's default ACL.
TEST(TagWriter, TheCopyKeepsTheOwnerAclAndAttributesOfTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempHome home;
    const QString folder = home.file(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(folder));
    setAttribute(folder, "system.posix_acl_default", aclGranting(4325));
    const struct {
        const char* name;
        bool acl;           // an ACL entry for another user
        bool attribute;     // a user attribute
    } cases[] = {{"granted.mp3", true, true}, {"plain.mp3", false, false}, {"noted.flac", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(c.name);
        ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("audio/reference.") + QFileInfo(path).suffix()), path));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4321, 4322), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        if (c.acl) setAttribute(path, "system.posix_acl_access", aclGranting(4323));
        else ::removexattr(QFile::encodeName(path).constData(), "system.posix_acl_access");
        if (c.attribute) setAttribute(path, "user.crate", "Friday set");
        const Access before = accessOf(path);
        ASSERT_EQ(before.attributes.count("system.posix_acl_access"), size_t(c.acl ? 1 : 0));

        QString error;
        ASSERT_TRUE(writeTitleAndArtist(path, QStringLiteral("Shared"), QStringLiteral("Someone"), &error)) << error.toStdString();
        EXPECT_EQ(readFileTags(path)->title, QStringLiteral("Shared"));
        const Access after = accessOf(path);
        EXPECT_EQ(after.uid, before.uid);
        EXPECT_EQ(after.gid, before.gid);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_TRUE(after.attributes == before.attributes) << after.attributes.size() << " attributes, were " << before.attributes.size();
    }
}

// A writer that may write the file and its folder but not give a file to the file's owner would
// make the file its own: the write is refused with the reason and the file stays as it was. The
// writer is a child process that gave up root for "nobody".
TEST(TagWriter, AFileWhoseOwnerTheCopyCannotTakeIsLeftAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    TempHome home;
    const QString folder = home.file(QStringLiteral("crate"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& dir : {home.path(), folder}) ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    const QString path = folder + QStringLiteral("/theirs.mp3");
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("audio/reference.mp3")), path));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    const QByteArray sum = sha(path);
    const Access before = accessOf(path);
    const QStringList entries = folderEntries(folder);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        QString error;
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        const bool ok = dropped && writeTitleAndArtist(path, QStringLiteral("Mine now"), QStringLiteral("Someone"), &error);
        const QByteArray report = QByteArray(dropped ? "dropped " : "kept root ") + (ok ? "written " : "refused ") + error.toUtf8();
        (void)!::write(fds[1], report.constData(), size_t(report.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray report;
    char buf[1024];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(report.startsWith("dropped ")) << report.toStdString();
    EXPECT_TRUE(report.startsWith("dropped refused ")) << report.toStdString();
    EXPECT_TRUE(report.contains("belongs to")) << report.toStdString();
    EXPECT_TRUE(sha(path) == sum) << "the file's bytes changed";
    EXPECT_TRUE(accessOf(path) == before) << "the file's owner, mode or attributes changed";
    EXPECT_EQ(folderEntries(folder), entries);
}
