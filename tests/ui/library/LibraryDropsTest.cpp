// Drops onto the library: what a drop's data counts as (over real files in a private folder), the
// sidebar's import of dropped files and folders, and a track dropped on a playlist's header.
#include "MainWindowFixture.h"
#include "ui/library/DropPayload.h"
#include "ui/library/LibraryDrops.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace ryvo::test {
namespace {

// Runs the library's drop handling from the pure decisions up to the window. Two table tests call
// the free functions: classify sorts URLs or text after looking at the disk, and mayHoldImportable
// gives the cheaper answer needed while a drag is still moving. The fixture tests then drive a
// LibraryDrops against a real window and store, where a file drop is accepted at once but finishes
// later, so they pump events until fileDropHandled arrives before checking the log, tracks and
// playlists. Log lines pile up across the steps of a test, so clearing the log marks where the
// next check starts counting.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A fatal assertion in a helper returns from the helper only; the calling test is marked
    // failed but runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Reduces URLs to bare file names in their given order, so results can be compared without the
// temporary folder's random path while order still counts.
QStringList names(const QList<QUrl>& urls) {
    QStringList out;
    for (const QUrl& u : urls) out << QFileInfo(u.toLocalFile()).fileName();
    return out;
}

TEST(DropPayload, EachKindOfDropIsSortedByWhatItHolds) {
    QTemporaryDir dir;
    const auto at = [&](const char* name) { return QUrl::fromLocalFile(dir.filePath(QString::fromUtf8(name))); };
    // Just the first bytes each container starts with: the content check reads no further.
    writeFile(dir.filePath("kick.wav"), QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    writeFile(dir.filePath("Song.MP3"), "ID3\x04\0\0\0\0\0\0");
    // The literal is split after \x10 because a hex escape takes every hex digit that follows, and
    // the A of AIFF is one.
    writeFile(dir.filePath("live.aiff"), QByteArray("FORM\0\0\0\x10" "AIFF", 12));
    writeFile(dir.filePath("notes.txt"), "a shopping list\n");
    writeFile(dir.filePath("fake.mp3"), "not a sound at all\n");   // an mp3 by name only
    writeFile(dir.filePath("song.ogg"), "OggS\0\x02\0\0\0\0\0\0");  // audio, but not taken loose
    // Writing this file also creates the Crate folder. Dropping Crate must report the folder
    // alone, so inside.wav never appears among a case's audio files.
    writeFile(dir.filePath("Crate/inside.wav"), QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    // Left empty on purpose: a folder counts as one whatever it holds.
    QDir().mkpath(dir.filePath("Second"));

    const QUuid known = QUuid::createUuid(), unknown = QUuid::createUuid();
    // Stands in for the library: exactly one id is known, so a well-formed id can still be turned
    // down.
    const drops::TrackLookup inLibrary = [&](const QUuid& id) { return id == known; };
    const QString knownUpper = known.toString(QUuid::WithoutBraces).toUpper();

    // URLs and text are alternatives. As soon as there is a URL the text is ignored, even when it
    // is a valid track id, which is why notes.txt dropped with the known id gives nothing and one
    // skipped.
    const struct {
        const char* name;
        QList<QUrl> urls;
        QString text;
        drops::Kind kind;
        QStringList audio, folders;
        // Each dropped URL lands in exactly one place, so audio, folders and skipped add up to the
        // number of URLs: kick.wav, notes.txt and Song.MP3 give 2 + 0 + 1. Text that is no track
        // id is not counted here.
        int skipped;
    } cases[] = {
        {"empty", {}, "", drops::Kind::nothing, {}, {}, 0},
        {"audio files and a text file", {at("kick.wav"), at("notes.txt"), at("Song.MP3")}, "", drops::Kind::files,
         {"kick.wav", "Song.MP3"}, {}, 1},
        {"a folder", {at("Crate")}, "", drops::Kind::files, {}, {"Crate"}, 0},
        {"folders and files mixed", {at("Second"), at("live.aiff"), at("Crate")}, "", drops::Kind::files,
         {"live.aiff"}, {"Second", "Crate"}, 0},
        {"nothing audio", {at("notes.txt"), at("fake.mp3"), at("song.ogg")}, "", drops::Kind::nothing, {}, {}, 3},
        {"a file gone meanwhile", {at("gone.wav")}, "", drops::Kind::nothing, {}, {}, 1},
        {"web addresses are not fetched", {QUrl("https://example.org/kick.wav"), QUrl("smb://host/share/kick.wav")}, "",
         drops::Kind::nothing, {}, {}, 2},
        {"files win over their paths as text", {at("notes.txt")}, knownUpper, drops::Kind::nothing, {}, {}, 1},
        {"a library track's id", {}, knownUpper, drops::Kind::track, {}, {}, 0},
        {"the id in lower case with a line end", {}, known.toString(QUuid::WithoutBraces) + "\n", drops::Kind::track,
         {}, {}, 0},
        {"an id of no library track", {}, unknown.toString(QUuid::WithoutBraces), drops::Kind::nothing, {}, {}, 0},
        {"an id in braces", {}, known.toString(QUuid::WithBraces), drops::Kind::nothing, {}, {}, 0},
        {"an id with more after it", {}, knownUpper + "0", drops::Kind::nothing, {}, {}, 0},
        {"the null id", {}, QUuid().toString(QUuid::WithoutBraces), drops::Kind::nothing, {}, {}, 0},
        {"garbage text", {}, "Midnight Drive", drops::Kind::nothing, {}, {}, 0},
        {"36 characters of the wrong kind", {}, QString(36, u'z'), drops::Kind::nothing, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const drops::Classification got = drops::classify(c.urls, c.text, drops::probeDisk, inLibrary);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(names(got.files.audioFiles), c.audio);
        EXPECT_EQ(names(got.files.folders), c.folders);
        EXPECT_EQ(got.files.skipped, c.skipped);
        // The id is filled in for a track drop only; for every other kind it must stay null,
        // including when the text was a well-formed id the library does not hold.
        EXPECT_EQ(got.trackId, c.kind == drops::Kind::track ? known : QUuid());
    }
}

class LibraryDropsTest : public MainWindowTest {
protected:
    LibraryDrops drops;

    // Finds the playlist by id in a new fetch rather than relying on the pointer the test already
    // holds. Gives null when the playlist is no longer listed, so callers must use it only for one
    // that still exists.
    PlaylistPtr stored(const PlaylistPtr& p) {
        for (const PlaylistPtr& s : context().fetchPlaylists())
            if (s->id() == p->id()) return s;
        return nullptr;
    }
};

// A drag entering is judged by names and a bounded number of folder looks, never by reading files:
// the first importable name decides, a name without an audio extension costs one look, and past
// the bound of looks the drag is taken for its drop to sort.
TEST(DropPayload, ADragEnteringIsJudgedWithoutReadingFilesAndWithBoundedLooks) {
    // These paths need not exist: the callback below answers each folder look from the case's own
    // set.
    const auto local = [](const QString& name) { return QUrl::fromLocalFile(QStringLiteral("/music/") + name); };
    QList<QUrl> texts;
    // Far more names than the bound on looks, so the case can end only by reaching that bound.
    for (int i = 0; i < 5000; ++i) texts << local(QStringLiteral("note %1.txt").arg(i));
    const struct {
        const char* name;
        QList<QUrl> urls;
        QSet<QString> folders;
        bool accepted;
        // Looks are counted exactly. For a.txt, b.txt and Song.FLAC it is 2, because the audio
        // name is accepted without one; for a.txt and a web address it is 1, because an address
        // that is not local is never looked up.
        int looks;
    } cases[] = {
        {"an audio name after text files", {local("a.txt"), local("b.txt"), local("Song.FLAC")}, {}, true, 2},
        {"a folder", {local("a.txt"), local("Crate")}, {"/music/Crate"}, true, 2},
        {"text only, few", {local("a.txt"), QUrl("https://example.org/a.mp3")}, {}, false, 1},
        {"thousands of text files", texts, {}, true, drops::kMaxFolderLooks},
        {"an ogg is not taken loose", {local("song.ogg")}, {}, false, 1},
        {"nothing", {}, {}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int looks = 0;
        const bool accepted = drops::mayHoldImportable(c.urls, [&](const QString& path) {
            ++looks;
            return c.folders.contains(path);
        });
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(looks, c.looks);
    }
}

TEST_F(LibraryDropsTest, SidebarDropImportsFilesBeforeTheFirstFolderAndRefusesWhatItCannotImport) {
    appear();
    const QString loose = makeWav(QStringLiteral("Drop/loose 124bpm.wav"));
    makeWav(QStringLiteral("Drop/Crate/inside.wav"));
    makeWav(QStringLiteral("Drop/Other/ignored.wav"));
    writeFile(home.file(QStringLiteral("Drop/readme.txt")), "liner notes\n");
    // Builds URLs inside the Drop folder under the fixture's home, where the files above were
    // made.
    const auto url = [&](const char* name) { return QUrl::fromLocalFile(home.file(QStringLiteral("Drop/") + name)); };

    // Nothing importable: refused, and nothing is logged or imported.
    log.clear();
    EXPECT_FALSE(drops.holdsImportable({url("readme.txt")}));
    // The web address ends in .mp3 but is not a local file, so it does not rescue the drop.
    // Refusal is the immediate return value, with no signal to wait for.
    EXPECT_FALSE(drops.importDrop(view.get(), {url("readme.txt"), QUrl("https://example.org/a.mp3")}));
    EXPECT_FALSE(drops.importDrop(view.get(), {}));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();

    // An mp3 by its name only is taken as the drag enters (no file is read then); the drop reads
    // it on a worker and imports nothing.
    QSignalSpy handled(&drops, &LibraryDrops::fileDropHandled);
    writeFile(home.file(QStringLiteral("Drop/fake.mp3")), "not a sound at all\n");
    EXPECT_TRUE(drops.holdsImportable({url("fake.mp3")}));
    ASSERT_TRUE(drops.importDrop(view.get(), {url("fake.mp3")}));
    ASSERT_TRUE(pumpUntil([&] { return handled.size() == 1; }));
    // Taking the signal out empties the spy, so the later wait for a size of 1 can only be met by
    // the second drop.
    EXPECT_EQ(handled.takeFirst(), (QVariantList{0, 0}));
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Nothing in the drop can be imported")));
    EXPECT_EQ(context().trackCount(), 0);

    // The folder comes first here and the loose file third, so the order checked below cannot
    // simply come from the order of the drop.
    const QList<QUrl> dropped{url("Crate"), url("readme.txt"), QUrl::fromLocalFile(loose), url("Other")};
    EXPECT_TRUE(drops.holdsImportable(dropped));
    ASSERT_TRUE(drops.importDrop(view.get(), dropped));
    EXPECT_TRUE(log.contains(QStringLiteral("🎯 Drop detected in library - 4 items")));
    ASSERT_TRUE(pumpUntil([&] { return handled.size() == 1; }));
    // One audio file and two folders: the second number includes Other, although only Crate is
    // imported, and readme.txt is in neither.
    EXPECT_EQ(handled.first(), (QVariantList{1, 2}));
    // The signal does not mean the imports are over; the log and the store are read only once the
    // window has settled.
    ASSERT_TRUE(settle());

    const QStringList lines = log.lines();
    // Gives the index of the first log line with this start, or -1 when there is none.
    const auto lineOf = [&](const QString& start) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(start)) return i;
        return -1;
    };
    const int files = lineOf(QStringLiteral("🎵 Importing 1 audio files directly"));
    const int folder = lineOf(QStringLiteral("📂 Importing dropped folder: ") + home.file(QStringLiteral("Drop/Crate")));
    // Both lines must be found before they are compared, since a missing files line would give -1
    // and pass the order check.
    ASSERT_GE(files, 0);
    ASSERT_GE(folder, 0);
    EXPECT_LT(files, folder);
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Multiple folders dropped - only processing first one: Crate")));

    QStringList titles;
    for (const TrackPtr& t : context().fetchTracks()) titles << t->title();
    titles.sort();
    // The track in Other must be absent, which shows the second folder was left alone and not
    // merely logged as such.
    EXPECT_EQ(titles, QStringList({"inside", "loose 124bpm"}));
    bool crate = false;
    for (const PlaylistPtr& p : context().fetchPlaylists()) crate = crate || p->name() == QStringLiteral("Crate");
    EXPECT_TRUE(crate);
}

TEST_F(LibraryDropsTest, ATrackDroppedOnAPlaylistHeaderJoinsItFromAnywhereInTheLibrary) {
    const TrackPtr a = addTrack(QStringLiteral("Midnight Drive"), 122, false);
    const TrackPtr b = addTrack(QStringLiteral("Glass Horizon"), 124, false);
    appear();
    const PlaylistPtr peak = view->playlistManager().createPlaylist(QStringLiteral("Peak"));
    pumpEvents();
    const QString peakId = peak->id().toString(QUuid::WithoutBraces);
    // Braces and lower case go in, and the bare upper-case form comes out. That matters because a
    // drop does not accept an id in braces.
    const QString dragged = LibraryDrops::trackDragText(a->id().toString(QUuid::WithBraces));
    EXPECT_EQ(dragged, a->id().toString(QUuid::WithoutBraces).toUpper());

    // The playlist's own section lists nothing yet; the track comes from the whole library.
    EXPECT_TRUE(drops.holdsLibraryTrack(view.get(), dragged));
    log.clear();
    EXPECT_TRUE(drops.dropOnPlaylist(view.get(), dragged, peakId));
    EXPECT_EQ(stored(peak)->trackIDs(), QVector<QUuid>{a->id()});
    EXPECT_EQ(log.count(QStringLiteral("✅ Dropped 'Midnight Drive' into playlist 'Peak'")), 1);

    // Again: the playlist keeps one copy and the drop still says so.
    EXPECT_TRUE(drops.dropOnPlaylist(view.get(), dragged, peakId));
    EXPECT_EQ(stored(peak)->trackIDs(), QVector<QUuid>{a->id()});
    // The log was not cleared in between, so this counts the first drop's line and the repeated
    // one.
    EXPECT_EQ(log.count(QStringLiteral("✅ Dropped")), 2);

    // Text that names no library track, or a playlist that is gone: nothing happens.
    log.clear();
    // Taken before the deletion, so the text is an id that was once valid and must now be refused
    // like an unknown one.
    const QString deletedId = b->id().toString(QUuid::WithoutBraces);
    view->deleteTrack(b);
    pumpEvents();
    for (const QString& text : {QUuid::createUuid().toString(QUuid::WithoutBraces), deletedId,
                                QStringLiteral("Glass Horizon"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(drops.holdsLibraryTrack(view.get(), text));
        EXPECT_FALSE(drops.dropOnPlaylist(view.get(), text, peakId));
    }
    // The track is still valid here, so the refusal comes from the playlist id alone.
    EXPECT_FALSE(drops.dropOnPlaylist(view.get(), dragged, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Dropped")));
    EXPECT_EQ(stored(peak)->trackIDs(), QVector<QUuid>{a->id()});

    // A save the store refuses: no "Dropped" line, the playlist as it was.
    const TrackPtr c = addTrack(QStringLiteral("Pulse Theory"), 126, false);
    pumpEvents();
    // Set only after the track is saved, so the update of the playlist is the write that fails.
    refuse("UPDATE", "playlists");
    EXPECT_FALSE(drops.dropOnPlaylist(view.get(), LibraryDrops::trackDragText(c->id().toString()), peakId));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Dropped")));
    // The new track must not linger in the playlist after the failed save.
    EXPECT_EQ(stored(peak)->trackIDs(), QVector<QUuid>{a->id()});
}

} // namespace
} // namespace ryvo::test
