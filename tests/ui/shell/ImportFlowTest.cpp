// The import flows of the main window: the dialogs' results, the two-page playlist flow with its
// delayed steps, the folder import (and its walk over hostile folders), dropped files and the
// developer option.
#include "MainWindowFixture.h"

#include "library/import/AudioFolderScan.h"
#include "platform/MainThread.h"
#include "ui/shell/DesktopFileDialog.h"

#include <QSignalSpy>

#include <fcntl.h>
#include <unistd.h>

using namespace ryvo;
using namespace ryvo::test;

namespace {

// Drives the main window's view model through its import paths and checks log lines, messages and
// the resulting library. A typical test calls appear(), creates sound files in the temporary home,
// starts an import, advances the test clock past the sheet's delays, waits with settle() or
// pumpUntil() and then reads titles back through the helpers here. That order matters: delayed
// steps start only when the clock moves, and reading before the wait would see a half-finished
// import. The plain TEST cases call the file dialog and the folder scan directly, without a
// window.
class ImportFlow : public MainWindowTest {
protected:
    // The URLs come back in the order of the names, so files[1] is the second name given; tests
    // that delete or re-import single files rely on this. Tempo tests put the expected tempo in
    // the name, as in "one 120bpm.wav".
    QList<QUrl> wavs(const QStringList& names) {
        QList<QUrl> out;
        for (const QString& n : names) out << QUrl::fromLocalFile(makeWav(n));
        return out;
    }
    // Sorted, because the order in which tracks are fetched is not what these tests check. QString
    // sorts capitals before small letters, so an expected list has "FIVE" before "one".
    QStringList trackTitles() {
        QStringList out;
        for (const TrackPtr& t : context().fetchTracks()) out << t->title();
        out.sort();
        return out;
    }
    // Returns the first match, or nullptr when there is none. A second playlist with the same name
    // would go unnoticed here, so a test about duplicates has to count them itself.
    PlaylistPtr playlistNamed(const QString& name) {
        for (const PlaylistPtr& p : context().fetchPlaylists())
            if (p->name() == name) return p;
        return nullptr;
    }
    // Resolves the playlist's track IDs one by one. An ID without a track is skipped, so a
    // dangling entry shows up as a missing title in the comparison and not as a crash.
    QStringList playlistTitles(const PlaylistPtr& p) {
        QStringList out;
        for (const QUuid& id : p->trackIDs())
            if (const TrackPtr t = context().track(id)) out << t->title();
        out.sort();
        return out;
    }
};

} // namespace

// The dialogs are widgets: a program without a QApplication (as this suite) gets the reason, which
// the window shows as "The file dialog failed: …", and no dialog.
TEST(DesktopFileDialog, WithoutWidgetsOpenSaysWhyAndShowsNothing) {
    ryvo::DesktopFileDialog dialog;
    // The spy must exist before open(): the signal is expected during that call, and no events are
    // pumped afterwards.
    QSignalSpy failed(&dialog, &ryvo::DesktopFileDialog::failed);
    dialog.open();
    // ASSERT and not EXPECT, since the next line takes the first signal's argument and would read
    // from an empty list.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().first().toString().contains(QStringLiteral("QApplication")));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.dialog(), nullptr);
}

TEST_F(ImportFlow, FilesFromTheDialogOpenTheFlowAndNoPlaylistImportsThemAfterTheSheetCloses) {
    appear();
    view->openFileImporter();
    EXPECT_EQ(view->activeImporter(), TeskMainViewModel::ImporterType::files);
    // Comparing the last two lines as a list fixes their order too, and shows that nothing was
    // logged after them.
    EXPECT_EQ(log.lines().mid(log.lines().size() - 2),
              QStringList({"🔵 Import Files button clicked", "🔵 Set activeImporter to: .files"}));
    const QList<QUrl> files = wavs({"one 120bpm.wav", "two 124bpm.wav"});
    // The result is handed over first and the dismissal reported second. The sheet has to open
    // although the dialog is already reported as closed.
    view->handleImporterResult(files);
    view->importerDismissed();
    EXPECT_TRUE(log.contains(QStringLiteral("📂 File picker completed with 2 item(s)")));
    EXPECT_FALSE(view->showingImportPlaylistFlow());   // on a later turn
    pumpEvents();
    EXPECT_TRUE(view->showingImportPlaylistFlow());
    EXPECT_EQ(view->importFlowStep(), TeskMainViewModel::ImportFlowStep::playlistSelection);
    EXPECT_EQ(view->pendingImportURLs(), files);
    clock.advance(0.1);
    EXPECT_EQ(view->activeImporter(), TeskMainViewModel::ImporterType::none);

    view->importWithoutPlaylist();
    EXPECT_TRUE(log.contains(QStringLiteral("🎯 No playlist selected for 2 files")));
    EXPECT_FALSE(view->showingImportPlaylistFlow());
    EXPECT_EQ(view->pendingImportCount(), 2);
    // The import is due 0.3 seconds after the choice. At 0.29 the library must still be empty, and
    // the last 0.01 releases the files and brings the pending count to 0.
    clock.advance(0.29);
    EXPECT_EQ(context().trackCount(), 0);
    clock.advance(0.01);
    EXPECT_EQ(view->pendingImportCount(), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(trackTitles(), QStringList({"one 120bpm", "two 124bpm"}));
    // The window follows the store, analysed tempos included.
    ASSERT_TRUE(pumpUntil([&] {
        // The size is tested first, so the two indexed reads below cannot run past a shorter list.
        // The list must also be in tempo order and no library read may be under way, otherwise the
        // check after this could see an intermediate state.
        const QVector<TrackPtr> listed = view->tracks();
        return listed.size() == 2 && !listed[0]->isAnalyzing() && !listed[1]->isAnalyzing() &&
               listed[0]->smartBPM() <= listed[1]->smartBPM() && !view->isReadingLibrary();
    }));
    EXPECT_DOUBLE_EQ(view->tracks().first()->smartBPM(), 120);
}

TEST_F(ImportFlow, ExistingPlaylistNewPlaylistBackAndCancelPaths) {
    appear();
    // Created before the flow begins, because this first run is about choosing a playlist that
    // already exists.
    const PlaylistPtr set = view->playlistManager().createPlaylist(QStringLiteral("Set"));
    ASSERT_NE(set, nullptr);

    // Into an existing playlist.
    view->beginImportPlaylistFlow(wavs({"a.wav"}));
    view->importIntoExistingPlaylist(set);
    EXPECT_TRUE(log.contains(QStringLiteral("🎯 Selected existing playlist 'Set' for 1 files")));   // always "files"
    clock.advance(0.3);
    EXPECT_TRUE(log.contains(QStringLiteral("📋 Tracks will be automatically added to playlist 'Set' after analysis completes")));
    ASSERT_TRUE(settle());
    EXPECT_EQ(playlistTitles(playlistNamed(QStringLiteral("Set"))), QStringList({"a"}));

    // New playlist: the panel closes and comes back as the name page; Back keeps the name.
    view->beginImportPlaylistFlow(wavs({"b.wav", "c.wav"}));
    // Going to the name page takes two steps: the panel hides at once and returns 0.3 seconds
    // later with the new step set. The flag is therefore checked as false before the clock moves.
    view->startNewPlaylistInput();
    EXPECT_FALSE(view->showingImportPlaylistFlow());
    clock.advance(0.3);
    EXPECT_TRUE(view->showingImportPlaylistFlow());
    EXPECT_EQ(view->importFlowStep(), TeskMainViewModel::ImportFlowStep::newPlaylistInput);
    // The spaces are there on purpose. The field keeps the raw text through Back, and only
    // trimmedPlaylistName() below turns "  Friday  " into the "Friday" that is created.
    view->setNewPlaylistName(QStringLiteral("  Friday  "));
    // Unlike the way forward, Back leaves the panel open and changes the page after 0.1 seconds.
    view->backToPlaylistSelection();
    EXPECT_TRUE(view->showingImportPlaylistFlow());
    clock.advance(0.1);
    EXPECT_EQ(view->importFlowStep(), TeskMainViewModel::ImportFlowStep::playlistSelection);
    EXPECT_EQ(view->newPlaylistName(), QStringLiteral("  Friday  "));
    view->startNewPlaylistInput();
    clock.advance(0.3);
    view->createPlaylistAndImport(TeskMainViewModel::trimmedPlaylistName(view->newPlaylistName()));
    EXPECT_TRUE(log.contains(QStringLiteral("💾 Creating playlist 'Friday' and importing 2 files")));
    clock.advance(0.3);
    EXPECT_TRUE(view->newPlaylistName().isEmpty());
    EXPECT_EQ(view->importFlowStep(), TeskMainViewModel::ImportFlowStep::playlistSelection);
    ASSERT_TRUE(settle());
    const PlaylistPtr friday = playlistNamed(QStringLiteral("Friday"));
    ASSERT_NE(friday, nullptr);
    // QUuid writes its digits in lower case, while the log line has them in upper case, so the
    // expected text is converted.
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Created playlist 'Friday' with ID: ") +
                             friday->id().toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(playlistTitles(friday), QStringList({"b", "c"}));

    // Cancel on either page imports nothing.
    const int before = context().trackCount();
    view->beginImportPlaylistFlow(wavs({"d.wav"}));
    view->cancelImportFlow();
    clock.advance(0.2);
    EXPECT_EQ(view->pendingImportCount(), 0);
    view->beginImportPlaylistFlow(wavs({"e.wav"}));
    view->startNewPlaylistInput();
    clock.advance(0.3);
    view->setNewPlaylistName(QStringLiteral("Never"));
    view->cancelNewPlaylistInput();
    clock.advance(0.3);
    EXPECT_TRUE(view->newPlaylistName().isEmpty());
    // Waits before counting, so that an import started by mistake would have landed and would show
    // in the count.
    ASSERT_TRUE(settle());
    EXPECT_EQ(context().trackCount(), before);
    EXPECT_EQ(playlistNamed(QStringLiteral("Never")), nullptr);
}

TEST_F(ImportFlow, APlaylistThatCannotBeCreatedStillImportsTheFilesAndSaysSo) {
    appear();
    // From here on the store turns down new playlists but still accepts tracks, which separates
    // the two halves of createPlaylistAndImport().
    refuse("INSERT", "playlists");
    view->beginImportPlaylistFlow(wavs({"x.wav"}));
    view->createPlaylistAndImport(QStringLiteral("Blocked"));
    clock.advance(0.3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(trackTitles(), QStringList({"x"}));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Created playlist")));
    EXPECT_TRUE(view->message().contains(QStringLiteral("Blocked")));
}

// A file gone between the dialog and the import is left out while the others come in; a batch
// the store refuses brings in nothing, announces no success and tells the user.
TEST_F(ImportFlow, AVanishedFileIsLeftOutAndABatchTheStoreRefusesIsReportedNotAnnounced) {
    appear();
    const QList<QUrl> files = wavs({"kept 120bpm.wav", "gone 124bpm.wav"});
    view->beginImportPlaylistFlow(files);
    // Deleted after the flow has taken the URLs and before the import begins, so the loss can only
    // be noticed by the import itself.
    ASSERT_TRUE(QFile::remove(files[1].toLocalFile()));
    view->importWithoutPlaylist();
    clock.advance(0.3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(trackTitles(), QStringList({"kept 120bpm"}));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Imported 1 tracks instantly!")));
    EXPECT_TRUE(view->message().isEmpty());

    // Without this the success line of the first half would still be in the log, and the check
    // below that no success is announced would fail.
    log.clear();
    refuse("INSERT", "tracks");
    view->importDroppedFiles(wavs({"blocked.wav", "also blocked.wav"}));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(pumpUntil([&] { return !view->message().isEmpty(); }));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ Imported")));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Import save failed: ")));
    EXPECT_TRUE(view->message().startsWith(QStringLiteral("Could not import 2 files: "))) << view->message().toStdString();
    EXPECT_EQ(trackTitles(), QStringList({"kept 120bpm"}));
}

TEST_F(ImportFlow, TrimmedPlaylistNamesDropSpacesAndTabsOnly) {
    // The no-break space U+00A0 and the em space U+2003 are cut from the ends like ordinary
    // spaces. White space inside a name stays, a line break included, and a name of spaces alone
    // becomes empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"  Friday  ", "Friday"}, {"\tSet\t", "Set"}, {"   ", ""}, {"", ""},
                 {"A B", "A B"},           {"\u00a0Wide\u2003", "Wide"}, {"Two\nLines", "Two\nLines"}};
    for (const auto& c : cases)
        EXPECT_EQ(TeskMainViewModel::trimmedPlaylistName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(ImportFlow, AFolderBecomesAPlaylistOfItsAudioFiles) {
    appear();
    makeWav(QStringLiteral("Crate/one.wav"));
    makeWav(QStringLiteral("Crate/deep/two.wav"));
    makeWav(QStringLiteral("Crate/.hidden/three.wav"));
    makeWav(QStringLiteral("Crate/.four.wav"));
    // The copy has its extension in capitals, which the scan must accept. Its source lies beside
    // Crate and not in it, so the folder gains one file and not two.
    QFile::copy(makeWav(QStringLiteral("five.wav")), home.file(QStringLiteral("Crate/FIVE.WAV")));
    QFile notes(home.file(QStringLiteral("Crate/notes.mp3")));   // an mp3 by name only
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("these are not sounds\n");
    notes.close();

    view->openFolderImporter();
    view->handleImporterResult({QUrl::fromLocalFile(home.file(QStringLiteral("Crate")))});
    // The scan's result is waited for with events running. Three files are expected: one.wav,
    // deep/two.wav and FIVE.WAV; the hidden file, the file in the hidden folder and the text named
    // .mp3 drop out.
    ASSERT_TRUE(pumpUntil([&] { return log.contains(QStringLiteral("📂 Found")); }));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(log.contains(QStringLiteral("📁 Importing folder: Crate")));
    EXPECT_TRUE(log.contains(QStringLiteral("📂 Found 3 audio files in folder 'Crate'")));
    EXPECT_TRUE(log.contains(QStringLiteral("🎵 Importing 3 files to library")));
    const PlaylistPtr crate = playlistNamed(QStringLiteral("Crate"));
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(playlistTitles(crate), QStringList({"FIVE", "one", "two"}));

    // The same folder again, with one file more: the playlist and the tracks it has are reused.
    makeWav(QStringLiteral("Crate/six.wav"));
    // Six.wav is the only new file among the four found, so duplicates of the other three would
    // show as repeated titles in the lists below.
    view->handleFolderImport(QUrl::fromLocalFile(home.file(QStringLiteral("Crate"))));
    ASSERT_TRUE(pumpUntil([&] { return log.contains(QStringLiteral("✅ Using existing playlist 'Crate'")); }));
    ASSERT_TRUE(settle());
    // Counted by hand, because playlistNamed() stops at the first match and would hide a second
    // Crate.
    int crates = 0;
    for (const PlaylistPtr& p : context().fetchPlaylists()) crates += p->name() == QStringLiteral("Crate");
    EXPECT_EQ(crates, 1);
    EXPECT_EQ(trackTitles(), QStringList({"FIVE", "one", "six", "two"}));
    // The playlist object from the first import is read again, so it has to pick up the added
    // track: three titles before, four now.
    ASSERT_TRUE(pumpUntil([&] { return playlistTitles(crate).size() == 4; }));
    EXPECT_EQ(playlistTitles(crate), QStringList({"FIVE", "one", "six", "two"}));
}

TEST_F(ImportFlow, FoldersWithoutAudioOrUnreadableEndWithTheirLineAndNoPlaylist) {
    appear();
    // The folder does hold a sound file, but only below a hidden folder, so it must end like the
    // empty one. "Missing" is never created and takes the other branch, a folder that cannot be
    // listed.
    makeWav(QStringLiteral("Hidden only/.stash/a.wav"));
    QDir().mkpath(home.file(QStringLiteral("Empty")));
    const struct {
        const char* folder;
        const char* line;
    } cases[] = {
        {"Hidden only", "⚠️ No audio files found in folder"},
        {"Empty", "⚠️ No audio files found in folder"},
        {"Missing", "❌ Failed to enumerate folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The log and the message are emptied in each round. The first two cases expect the same
        // line, so a leftover from one would satisfy the next.
        log.clear();
        view->dismissMessage();
        // The finished signal has to come on the failing paths as well; a path that ended without
        // it would leave this round waiting until its limit.
        QSignalSpy finished(view.get(), &TeskMainViewModel::folderImportFinished);
        view->handleFolderImport(QUrl::fromLocalFile(home.file(QString::fromUtf8(c.folder))));
        ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)));
        EXPECT_FALSE(view->message().isEmpty());
    }
    EXPECT_TRUE(context().fetchPlaylists().empty());
}

// Paths are bytes on Linux, and a name that is not valid UTF-8 cannot be opened through the
// program's Unicode paths: the window says how many such files a folder import left out.
TEST_F(ImportFlow, AFolderSaysHowManyFilesItLeftOutForNamesThatAreNotUtf8) {
    appear();
    QFile source(makeWav(QStringLiteral("Crate/fine.wav")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray wav = source.readAll();
    QList<QByteArray> paths;
    // A lone byte E9 followed by a full stop is an incomplete UTF-8 sequence, and the bytes FF and
    // FE do not occur in UTF-8 at all. Both names are valid on a Linux file system, which stores
    // bytes.
    for (const char* name : {"caf\xe9.wav", "\xff\xfe.wav"}) {
        paths << QFile::encodeName(home.file(QStringLiteral("Crate"))) + '/' + name;
        // Created with the system call, since QFile takes its path as Unicode text and could not
        // carry these bytes unchanged. O_EXCL makes the test stop if the file is already there.
        const int fd = ::open(paths.back().constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, wav.constData(), size_t(wav.size())), wav.size());
        ::close(fd);
    }
    QSignalSpy finished(view.get(), &TeskMainViewModel::folderImportFinished);
    view->handleFolderImport(QUrl::fromLocalFile(home.file(QStringLiteral("Crate"))));
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }));
    ASSERT_TRUE(settle());
    // The whole text is compared, count included. The files hold the same bytes as fine.wav, so it
    // is their names alone that keep them out.
    EXPECT_EQ(view->message().toStdString(),
              "2 files in 'Crate' have a name that is not valid UTF-8 and were left out: rename to import.");
    const PlaylistPtr crate = playlistNamed(QStringLiteral("Crate"));
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(playlistTitles(crate), QStringList({"fine"}));
    for (const QByteArray& path : paths) ::unlink(path.constData());   // beyond the temporary folder's reach too
}

// Files the analysis refuses are named in the window with the reason in words, in one message
// however many there are; the files read meanwhile are analysed.
TEST_F(ImportFlow, TheWindowNamesTheFilesWhoseAnalysisFailedAndWhy) {
    appear();
    // Collects each message as it appears, because a later one replaces the text in the window.
    // The first failure is told in the singular, and the second turns it into a list of two.
    QStringList told;
    QObject::connect(view.get(), &TeskMainViewModel::messageChanged, [&] {
        if (!view->message().isEmpty()) told << view->message();
    });
    view->importDroppedFiles(wavs({"one too long.wav", "fine 124bpm.wav", "two too long.wav"}));
    ASSERT_TRUE(pumpUntil([&] { return view->message().startsWith(QStringLiteral("2 files")); }));
    ASSERT_TRUE(settle());
    const QString message = view->message();
    EXPECT_TRUE(message.startsWith(QStringLiteral("2 files could not be analysed: "))) << message.toStdString();
    for (const char* name : {"'one too long.wav' (it is too long to analyse)", "'two too long.wav' (it is too long to analyse)"})
        EXPECT_TRUE(message.contains(QString::fromUtf8(name))) << message.toStdString();
    // Only the ending is checked: which of the two long files is refused first is not fixed, so
    // its name cannot be expected here.
    EXPECT_TRUE(told.front().endsWith(QStringLiteral("' could not be analysed: it is too long to analyse."))) << told.front().toStdString();
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks WHERE bpm = 124"), QStringLiteral("1"));
}

// Files already in the library are not imported again, and the window says so as it says other
// import outcomes: one file by name, several counted and named; a batch's new files still come in.
TEST_F(ImportFlow, FilesAlreadyInTheLibraryAreNamedInTheWindow) {
    appear();
    const QList<QUrl> files = wavs({"a 120bpm.wav", "b 122bpm.wav", "c 124bpm.wav"});
    view->importDroppedFiles({files[0], files[1]});
    ASSERT_TRUE(settle());
    EXPECT_TRUE(view->message().isEmpty());

    // One known file and one new one: the message names a, and c still arrives, which makes three
    // titles.
    view->importDroppedFiles({files[0], files[2]});
    ASSERT_TRUE(pumpUntil([&] { return !view->message().isEmpty(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->message(), QStringLiteral("'a 120bpm.wav' is already in the library; it was not imported again."));
    EXPECT_EQ(trackTitles(), QStringList({"a 120bpm", "b 122bpm", "c 124bpm"}));

    // Clears the message about a, otherwise the wait below would return at once on the old text.
    view->dismissMessage();
    view->importDroppedFiles(files);
    ASSERT_TRUE(pumpUntil([&] { return !view->message().isEmpty(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->message(), QStringLiteral("3 files are already in the library and were not imported again: "
                                              "'a 120bpm.wav', 'b 122bpm.wav', 'c 124bpm.wav'."));
    EXPECT_EQ(trackTitles().size(), 3);
}

// The playlist sheets count a playlist's tracks in words: "1 track", not "1 tracks".
TEST_F(ImportFlow, PlaylistRowsCountTheirTracksInWords) {
    appear();
    const QList<QUrl> files = wavs({"one 120bpm.wav", "two 122bpm.wav"});
    view->importDroppedFiles(files);
    ASSERT_TRUE(settle());
    const auto tracks = context().fetchTracks();
    ASSERT_EQ(tracks.size(), 2u);
    view->playlistManager().createPlaylist(QStringLiteral("Empty"));
    // Created in the order Empty, Single, Pair, but the rows are expected as Empty, Pair, Single,
    // so this also fixes their order by name.
    view->playlistManager().addTrack(tracks[0], view->playlistManager().createPlaylist(QStringLiteral("Single")));
    view->playlistManager().addTracks({tracks[0], tracks[1]}, view->playlistManager().createPlaylist(QStringLiteral("Pair")));
    ASSERT_TRUE(pumpUntil([&] { return view->playlistsModel()->rowCount() == 3; }));
    QStringList shown;
    PlaylistListModel& model = *view->playlistsModel();
    for (int i = 0; i < model.rowCount(); ++i)
        shown << model.data(model.index(i), PlaylistListModel::NameRole).toString() + QStringLiteral(": ") +
                     model.data(model.index(i), PlaylistListModel::TrackCountTextRole).toString();
    EXPECT_EQ(shown, QStringList({"Empty: 0 tracks", "Pair: 2 tracks", "Single: 1 track"}));
}

// A store that refuses analysis results (a full disk) is told once in the window's message while
// the tracks stay unanalysed in the store; the next start of the window finishes them.
TEST_F(ImportFlow, ResultsTheStoreRefusesAreToldOnceAndTheNextStartFinishesThem) {
    appear();
    // The trigger fires only for updates that set bpm, so the new rows themselves are accepted and
    // just the results bounce. ABORT cancels the statement and hands over the given text, which
    // the window's message must repeat.
    ASSERT_TRUE(execSql(storePath(), "CREATE TRIGGER refuse_results BEFORE UPDATE OF bpm ON tracks BEGIN "
                                     "SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    QStringList told;
    QObject::connect(view.get(), &TeskMainViewModel::messageChanged, [&] {
        if (!view->message().isEmpty()) told << view->message();
    });
    view->importDroppedFiles(wavs({"a 121bpm.wav", "b 122bpm.wav", "c 123bpm.wav", "d 124bpm.wav", "e 125bpm.wav"}));
    ASSERT_TRUE(pumpUntil([&] { return !told.isEmpty(); }));
    ASSERT_TRUE(settle());
    // Five results are refused but a single message is allowed. Each non-empty change was
    // collected, so a repeated announcement would be counted here even with the same text.
    ASSERT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
    EXPECT_TRUE(told.front().startsWith(QStringLiteral("Analysis results cannot be saved to the library: database or disk is full.")))
        << told.front().toStdString();
    // The flag stays set on all five rows. It is what marks them as unfinished for the next start.
    EXPECT_EQ(queryText(storePath(), "SELECT COUNT(*) FROM tracks WHERE isAnalyzing"), QStringLiteral("5"));

    // The next start, with room again.
    view.reset();
    // Background work left over from the old window must end before the trigger goes; a late
    // result could otherwise be saved after all and blur what the second start achieved.
    backgroundPool().waitForDone();
    ASSERT_TRUE(execSql(storePath(), "DROP TRIGGER refuse_results;"));
    // The engine and the container are kept and only the view model is new, as after closing and
    // reopening the window. No file is imported again, so the tempos below come from tracks
    // already in the store.
    view = std::make_unique<TeskMainViewModel>(*engine, *container, [] { return std::make_unique<LibraryManager>(fakeServices()); });
    appear();
    ASSERT_TRUE(pumpUntil([&] { return queryText(storePath(), "SELECT COUNT(*) FROM tracks WHERE isAnalyzing") == "0"; }));
    // The inner query sorts and converts to whole numbers first, so the joined text has no
    // decimals and a fixed order.
    EXPECT_EQ(queryText(storePath(), "SELECT group_concat(b, ' ') FROM (SELECT CAST(bpm AS INT) AS b FROM tracks ORDER BY b)"),
              QStringLiteral("121 122 123 124 125"));
}

// The whole folder import over a hostile folder of 10,000 entries: only its real audio files,
// hidden ones and those under hidden folders left out, text named like audio left out, a link
// back to the top and a link to a folder elsewhere not followed.
TEST_F(ImportFlow, AFolderOfTenThousandEntriesImportsOnlyItsAudioFiles) {
    appear();
    const QString root = home.file(QStringLiteral("Big"));
    QStringList expected;
    // The number is padded to two digits, so "take 02" sorts before "take 10" and the expected
    // list is already in the order the title helpers return.
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("Big/set%1/deeper/take %2.wav").arg(i % 4).arg(i, 2, 10, QChar(u'0'));
        makeWav(name, 0.05);
        expected << QStringLiteral("take %1").arg(i, 2, 10, QChar(u'0'));
    }
    const QString realWav = home.file(QStringLiteral("Big/set0/deeper/take 00.wav"));
    QFile wavFile(realWav);
    ASSERT_TRUE(wavFile.open(QIODevice::ReadOnly));
    const QByteArray wav = wavFile.readAll();
    QDir().mkpath(root + QStringLiteral("/.git/objects"));
    // That makes 50 entries, so the loop below adds 9,950 files.
    int entries = 40 + 4 * 2 + 2;   // the takes, their folders, .git and its folder
    for (int i = 0; entries < 10000; ++i) {
        QString name;
        QByteArray body = wav;
        // Each kind is left out for its own reason: a hidden name, a hidden parent folder, content
        // that is not sound, or an extension that is not audio. The first two hold real WAV data,
        // so only the hiding can exclude them.
        switch (i % 4) {
        case 0: name = QStringLiteral("set%1/.hidden %2.wav").arg(i % 3).arg(i); break;
        case 1: name = QStringLiteral(".git/objects/o%1.mp3").arg(i); break;
        case 2: name = QStringLiteral("notes %1.mp3").arg(i); body = "not a sound\n"; break;
        case 3: name = QStringLiteral("set%1/cover %2.txt").arg(i % 3).arg(i); body = "text"; break;
        }
        QFile f(root + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.write(body);
        ++entries;
    }
    // A real sound file behind a link. If the link were followed, "outside" would appear among the
    // titles and the count would be 41.
    makeWav(QStringLiteral("Elsewhere/outside.wav"), 0.05);
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/set1/loop")));
    ASSERT_TRUE(QFile::link(home.file(QStringLiteral("Elsewhere")), root + QStringLiteral("/elsewhere")));

    QSignalSpy finished(view.get(), &TeskMainViewModel::folderImportFinished);
    view->handleFolderImport(QUrl::fromLocalFile(root));
    ASSERT_TRUE(pumpUntil([&] { return finished.count() == 1; }, 60000));
    ASSERT_TRUE(settle(60000));
    EXPECT_TRUE(log.contains(QStringLiteral("📂 Found 40 audio files in folder 'Big'")));
    EXPECT_TRUE(view->message().isEmpty()) << view->message().toStdString();
    const PlaylistPtr big = playlistNamed(QStringLiteral("Big"));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(playlistTitles(big), expected);
    EXPECT_EQ(trackTitles(), expected);
}

TEST(FolderScan, AFolderOfTenThousandEntriesWithHiddenFilesJunkAndALinkLoop) {
    TempHome home;
    const QString root = home.file(QStringLiteral("big"));
    QDir().mkpath(root + QStringLiteral("/sub/.git"));
    // One real WAV header is enough for the content check; the rest are copies.
    const QByteArray wav = QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + QByteArray(28, '\0');
    // The length is passed because the literal contains zero bytes; without it the array would end
    // at the first of them.
    const QByteArray mp3 = QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10) + QByteArray(20, '\0');
    int audio = 0;
    for (int i = 0; i < 10000; ++i) {
        QString name;
        QByteArray body;
        // Five kinds in turn give 2,000 files each. The first two count as audio, so 4,000 files
        // are expected. The number in each name is unique, so t1.MP3 and t4.mp3 never clash, even
        // where case is ignored.
        switch (i % 5) {
        case 0: name = QStringLiteral("sub/t%1.wav").arg(i); body = wav; ++audio; break;
        case 1: name = QStringLiteral("t%1.MP3").arg(i); body = mp3; ++audio; break;
        case 2: name = QStringLiteral(".t%1.wav").arg(i); body = wav; break;              // hidden
        case 3: name = QStringLiteral("sub/.git/t%1.mp3").arg(i); body = mp3; break;      // under hidden
        case 4: name = QStringLiteral("t%1.mp3").arg(i); body = "plain text"; break;      // not audio
        }
        QFile f(root + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
    }
    // A link back to the top: followed, it would never end.
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/sub/loop")));

    const FolderScanResult r = scanAudioFolder(root);
    EXPECT_TRUE(r.readable);
    EXPECT_EQ(r.files.size(), audio);
    // The link is reported once and its target is not entered, so its files are not listed twice.
    EXPECT_EQ(r.linkedFoldersSkipped, 1);
    // Only the plain text files named .mp3 are counted here. The hidden ones are passed over
    // without being counted, or the figure would be higher.
    EXPECT_EQ(r.notAudio, 2000);
    EXPECT_FALSE(r.entryLimitReached);
    EXPECT_TRUE(std::is_sorted(r.files.begin(), r.files.end(), [](const QUrl& a, const QUrl& b) { return a.path() < b.path(); }));
    // Looks for a dot after any slash in the whole path, so the temporary home itself must not lie
    // below a hidden folder.
    for (const QUrl& u : r.files) ASSERT_FALSE(u.path().contains(QStringLiteral("/."))) << u.path().toStdString();

    // The limits stop the walk and say so; what was found so far stays.
    FolderScanLimits tight;
    // How many of the first hundred entries are audio depends on the order in which the file
    // system lists them, so the result is checked against an upper bound only.
    tight.maxEntries = 100;
    const FolderScanResult cut = scanAudioFolder(root, tight);
    EXPECT_TRUE(cut.entryLimitReached);
    EXPECT_LE(cut.files.size(), 100);
    FolderScanLimits shallow;
    // Depth 0 means the top folder alone. The folder sub is not entered, which sets the flag and
    // leaves out the 2,000 WAV files in it.
    shallow.maxDepth = 0;
    const FolderScanResult top = scanAudioFolder(root, shallow);
    EXPECT_TRUE(top.depthLimitReached);
    EXPECT_EQ(top.files.size(), 2000);   // the MP3s at the top only
}

TEST(FolderScan, ContentMustFitTheExtension) {
    const struct {
        const char* name;
        bool audio;
    } cases[] = {
        {"reference.mp3", true},  {"reference.m4a", true},  {"reference.wav", true},
        {"reference.flac", true}, {"reference.aac", true},  {"reference.ogg", true},
        {"reference.aiff", true}, {"reference-alac.m4a", true}, {"not-audio.mp3", false},
    };
    // The extension is passed without its dot and in lower case. For "reference-alac.m4a" that is
    // "m4a", the same as for the other M4A file.
    for (const auto& c : cases) {
        const QString path = fixturePath(QStringLiteral("audio/") + QString::fromUtf8(c.name));
        EXPECT_EQ(hasAudioSignature(path, QFileInfo(path).suffix().toLower()), c.audio) << c.name;
    }
    // A FLAC file named .mp3 is not taken for an MP3.
    EXPECT_FALSE(hasAudioSignature(fixturePath(QStringLiteral("audio/reference.flac")), QStringLiteral("mp3")));
}

TEST_F(ImportFlow, DroppedFilesAndTheDeveloperOptionUseTheSameImport) {
    appear();
    view->importDroppedFiles(wavs({"dropped.wav"}));
    EXPECT_TRUE(log.contains(QStringLiteral("📥 Importing 1 dropped file(s) directly to library")));
    makeWav(QStringLiteral("Folder/in folder.wav"));
    makeWav(QStringLiteral("single.wav"));
    // A file, a folder and a path that does not exist in one call: the missing one is logged
    // straight away and must not stop the other two. The folder still becomes a playlist, as it
    // does through the dialog.
    view->importPaths({home.file(QStringLiteral("single.wav")), home.file(QStringLiteral("Folder")),
                       home.file(QStringLiteral("nothing-here"))});
    EXPECT_TRUE(log.contains(QStringLiteral("❌ --import: no such file or folder: ")));
    clock.advance(0.3);
    ASSERT_TRUE(pumpUntil([&] { return log.contains(QStringLiteral("📂 Found")); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(trackTitles(), QStringList({"dropped", "in folder", "single"}));
    EXPECT_NE(playlistNamed(QStringLiteral("Folder")), nullptr);
}

// Analyses of an import land one by one and each moves its track in the library's order: Up Next
// and the bridge's reports follow the new tracks at once and the new order once the import has
// ended, not once per file.
TEST_F(ImportFlow, FiveHundredFilesSynchroniseTheLibraryAFewTimesNotOncePerFile) {
    appear();
    const int before = view->syncCount();
    QList<QUrl> files;
    // As 37 and 50 share no factor, the tempos run through all of 100 to 149, ten files each, in a
    // scattered order: 100, 137, 124 and so on. Name order is thus not tempo order, and tracks
    // have to move as results arrive.
    for (int i = 0; i < 500; ++i)
        files << QUrl::fromLocalFile(
            makeWav(QStringLiteral("many/t%1 %2bpm.wav").arg(i, 3, 10, QChar(u'0')).arg(100 + (i * 37) % 50), 0.05));
    view->importDroppedFiles(files);
    ASSERT_TRUE(settle(120000));
    ASSERT_TRUE(pumpUntil([&] {
        // A deferred synchronisation waits for the test clock, which stands still by itself;
        // without this step the loop would run into its limit.
        if (view->isSynchronisationDeferred()) clock.advance(0.5);
        return view->tracks().size() == 500 && !view->isReadingLibrary() && !view->isSynchronisationDeferred();
    }, 30000));
    // The lower bound shows that the window did follow the import, the upper one that 500 results
    // did not cause a synchronisation each.
    const int syncs = view->syncCount() - before;
    EXPECT_GE(syncs, 1);
    EXPECT_LE(syncs, 3);
    EXPECT_EQ(engine->librarySize(), 500);
    const QVector<TrackPtr> listed = view->tracks();
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](const TrackPtr& a, const TrackPtr& b) { return a->smartBPM() < b->smartBPM(); }));
    EXPECT_DOUBLE_EQ(listed.first()->smartBPM(), 100);
    EXPECT_DOUBLE_EQ(listed.last()->smartBPM(), 149);

    // Once the import is over, a new order synchronises at once again.
    listed.first()->setSmartBPM(200);
    // A tempo of 200 lies above the highest, 149, so the first track moves to the end and the
    // order really changes.
    ASSERT_TRUE(context().save());
    // Exactly one more synchronisation, reached without advancing the clock, so it was not put
    // off.
    ASSERT_TRUE(pumpUntil([&] { return view->syncCount() == before + syncs + 1; }));
}
