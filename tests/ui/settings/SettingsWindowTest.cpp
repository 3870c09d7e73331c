// The settings window's content loaded from QML over its controller: every switch, card and
// segment persists across a restart, reset and export round-trip through the clipboard, rows and
// badges follow the stem engine's real state, and the watch block shows the server's real state.
#include "library/FeatureFlags.h"
#include "library/StemEngineStatus.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestEnv.h"
#include "ui/settings/FeatureFlagsViewModel.h"

#include <QClipboard>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>
#include <thread>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

// A stem engine whose installation check runs on a thread of its own, as the real one's does.
class FakeStemEngine : public StemEngineStatus {
public:
    // Starts undecided, so the page is first shown as it looks before any check has answered.
    Installation state = Installation::checking;
    bool running = false;
    bool toolPresent = true;
    int checks = 0;

    Installation installation() const override { return state; }
    bool isRunning() const override { return running; }
    // The state is not touched on the worker: the answer is queued to the application's thread and
    // applied there, so the page never reads it halfway through a change. Callers must run the
    // event loop to see the result.
    void recheckInstallation() override {
        ++checks;
        // Copied before the thread starts, so changing toolPresent later affects the next check
        // and not one already running.
        const bool present = toolPresent;
        // The thread is detached and may outlive the test. The guarded pointer turns null when the
        // engine is destroyed, and the queued call then does nothing.
        std::thread([self = QPointer<FakeStemEngine>(this), present] {
            QMetaObject::invokeMethod(qApp, [self, present] {
                if (!self) return;
                // Set before the signal, so that whoever reads the state on statusChanged gets the
                // new one.
                self->state = present ? Installation::installed : Installation::notInstalled;
                Q_EMIT self->statusChanged();
            }, Qt::QueuedConnection);
        }).detach();
    }
};

// The callbacks read these fields on each call, so a test can change them at any time. They
// capture this object, which must therefore stay in place for as long as the model uses them. An
// empty port stands for a server that is not running.
struct WatchState {
    std::optional<QString> address = QStringLiteral("192.168.1.23");
    std::optional<int> port;
    bool advertising = false;
    WatchConnectionSource source() {
        return {[this] { return address; }, [this] { return port; }, [this] { return advertising; }};
    }
};

class SettingsWindow : public ::testing::Test {
protected:
    test::TempHome home;
    ManualClock clock;
    // Puts the manual clock in force for the fixture's lifetime, so time for the page's timed
    // changes moves when a test calls advance().
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    FakeStemEngine stem;
    WatchState watch;
    std::unique_ptr<FeatureFlags> flags = std::make_unique<FeatureFlags>(home.defaults());
    // Declared after the settings, the stem engine and the watch state it uses, so it is destroyed
    // before them.
    std::unique_ptr<FeatureFlagsViewModel> model;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* view = nullptr;

    void SetUp() override { load(); }

    void load() {
        // The old page goes before its model is replaced, since its bindings refer to that model.
        // On the first call the pointer is null and nothing happens.
        delete view;
        model = std::make_unique<FeatureFlagsViewModel>(*flags, &stem, watch.source());
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Ryvo/FeatureFlagsView.qml")));
        // Passing the model as an initial property sets it before the page is completed, so
        // bindings do not first run without a model.
        QObject* object = component.createWithInitialProperties({{"model", QVariant::fromValue(model.get())}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        view = qobject_cast<QQuickItem*>(object);
        // An item is drawn, and found by item(), only when it hangs below the window's content
        // item; creating the component does not put it there.
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(700, 800));
        window.resize(700, 800);
        window.show();
        // settle() waits for frames, and a window that is not yet exposed may not deliver any.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QMetaObject::invokeMethod(view, "appeared");
    }

    // A restart: the settings read back from the stored file by a fresh settings object.
    void restart() {
        // Taken down from the outside in: the page uses the model and the model uses the settings.
        // The pointer is cleared because load() deletes it again.
        delete view;
        view = nullptr;
        model.reset();
        flags.reset();
        // Drops the values held in memory, so the new settings object can see just what reached
        // the file.
        home.defaults().reload();
        flags = std::make_unique<FeatureFlags>(home.defaults());
        load();
    }

    // Searches the visual tree: items made by a Repeater are not QObject children of the view.
    static QQuickItem* findItem(QQuickItem* root, const QString& name) {
        if (!root) return nullptr;
        // Depth first, and the first match wins. Names such as "value" and "toggle" repeat from
        // row to row, so they must be searched for below their own row and not from the window.
        if (root->objectName() == name) return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = findItem(child, name)) return found;
        return nullptr;
    }
    QQuickItem* item(const QString& name) const { return findItem(window.contentItem(), name); }
    // A missing row also ends in "<missing>", because findItem() accepts a null root.
    QString text(const QString& name) const {
        QQuickItem* row = item(name);
        QQuickItem* value = findItem(row, QStringLiteral("value"));
        return value ? value->property("text").toString() : QStringLiteral("<missing>");
    }
    bool shown(const QString& name) const {
        // isVisible() is also false when a parent is hidden, so a row inside a collapsed block
        // counts as not shown. An item that does not exist counts the same way.
        QQuickItem* i = item(name);
        return i && i->isVisible();
    }

    // Lets the window lay out and draw a frame, so positions read afterwards are the ones shown.
    void settle() {
        int frames = 0;
        auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
        // Asks for a frame even if nothing has changed; otherwise frameSwapped might not come and
        // the wait would run its full 2 seconds.
        window.update();
        test::pumpUntil([&] { return frames > 0; }, 2000);
        // The lambda refers to a local variable, so the connection must not outlive this call.
        QObject::disconnect(c);
    }

    // Scrolls the item into view and clicks it near its leading edge, as a user would.
    void click(QQuickItem* target) {
        // A preceding step may have shown or hidden rows, so let the layout catch up before
        // reading positions. A failed ASSERT below leaves this helper only; the calling test
        // carries on.
        settle();
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible());
        // The scroll view's content item is the flickable, and the flickable has a content item of
        // its own that holds the rows.
        auto* flick = item(QStringLiteral("settingsScroll"))->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(flick, nullptr);
        // Measured within the scrolled content, so the result does not depend on how far the page
        // is scrolled now.
        const QPointF inContent = target->mapToItem(flick->property("contentItem").value<QQuickItem*>(),
                                                    QPointF(0, target->height() / 2));
        const double maxY = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
        // Puts the item 300 pixels below the top where possible. With content 1500 high in a view
        // of 800 the limit is 700: an item at 900 scrolls to 600, while one at 1200 would need
        // 900, gets 700 and ends up 500 below the top.
        flick->setProperty("contentY", std::clamp(inContent.y() - 300, 0.0, maxY));
        // The scene position is read next and would still be the old one without a new layout.
        settle();
        // At most 30 pixels in, but never past the middle: a target 40 wide is clicked at 20.
        const QPointF p = target->mapToScene(QPointF(std::min(30.0, target->width() / 2), target->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, p.toPoint());
        test::pumpEvents();
    }
    void clickToggle(const QString& row) {
        QQuickItem* r = item(row);
        ASSERT_NE(r, nullptr) << row.toStdString();
        // Clicks the switch inside the row and not the row itself.
        click(findItem(r, QStringLiteral("toggle")));
    }
    // Text that is not a JSON object gives an empty object, so comparisons fail instead of
    // crashing.
    QJsonObject clipboardJson() const {
        return QJsonDocument::fromJson(QGuiApplication::clipboard()->text().toUtf8()).object();
    }
};

} // namespace

TEST_F(SettingsWindow, EverySettingPersistsAcrossARestart) {
    stem.state = StemEngineStatus::Installation::installed;   // so the quality block and drum row show
    // load() has already run with the state still undecided, so the model is told to appear again
    // to pick up the installed engine.
    model->appeared();
    struct Toggle {
        const char* row;
        const char* key;
    };
    const std::vector<Toggle> toggles{
        {"stemToggle", "useStemBasedVocalDetection"}, {"cacheToggle", "cacheStemResults"},
        {"clashToggle", "enableVocalClashDetection"},  {"djModeToggle", "djMode"},
        {"verboseToggle", "debugVocalDetection"},      {"saveStemsToggle", "saveStemsForDebugging"},
    };
    const QVariantMap before = flags->exportConfig();
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.row);
        clickToggle(QString::fromLatin1(t.row));
        // Compared with the earlier value and not with true, because cacheStemResults starts
        // switched on and a click turns it off.
        EXPECT_NE(flags->exportConfig().value(t.key), before.value(t.key));
    }
    click(item(QStringLiteral("quality_high")));   // enables the drum row
    clickToggle(QStringLiteral("drumToggle"));
    // The mode comes first: the sub-mode cards are visible only while this mode is chosen.
    click(item(QStringLiteral("modeCard_hartu")));
    click(item(QStringLiteral("subModeCard_studio")));
    const QVariantMap chosen = flags->exportConfig();
    EXPECT_EQ(chosen.value("stemQualityLevel").toString(), "high");
    EXPECT_TRUE(chosen.value("enableDrumBasedDropDetection").toBool());
    EXPECT_EQ(chosen.value("ryvoMode").toString(), "hartu");
    EXPECT_EQ(chosen.value("hartuSubMode").toString(), "studio");
    // Every exported value must now differ from its start. Otherwise a setting that was never
    // stored could come back as its default and still pass the comparison after the restart.
    for (const auto& key : chosen.keys()) EXPECT_NE(chosen.value(key), before.value(key)) << key.toStdString();

    restart();
    EXPECT_EQ(flags->exportConfig(), chosen);
    // The restarted window shows what was stored.
    EXPECT_TRUE(item(QStringLiteral("modeCard_hartu"))->property("isSelected").toBool());
    EXPECT_TRUE(item(QStringLiteral("subModeCard_studio"))->property("isSelected").toBool());
    // This one is on by default, so seeing it off shows that the page uses the stored value.
    EXPECT_FALSE(item(QStringLiteral("cacheToggle"))->property("isOn").toBool());
}

TEST_F(SettingsWindow, ResetAndExportRoundTripThroughTheClipboard) {
    flags->setRyvoMode(RyvoMode::solo);
    flags->setStemQualityLevel(StemQualityLevel::balanced);
    flags->setDjMode(true);
    flags->setCacheStemResults(false);

    click(item(QStringLiteral("exportButton")));
    const QJsonObject exported = clipboardJson();
    // Guards the number of exported settings; one added later must also be added to the table of
    // defaults below.
    EXPECT_EQ(exported.size(), 10);
    EXPECT_EQ(exported.toVariantMap(), flags->exportConfig());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("\n    \"djMode\": true")));   // one member a line
    EXPECT_EQ(log.count(QStringLiteral("📋 Configuration copied to clipboard:")), 1);

    // Cancelling the question changes nothing; confirming resets everything.
    click(item(QStringLiteral("resetButton")));
    // The dialog is looked up as a QObject, because findItem() walks visual items only.
    auto* dialog = view->findChild<QObject*>(QStringLiteral("resetDialog"));
    ASSERT_NE(dialog, nullptr);
    // Opening and closing may take several frames, so wait for the dialog to be fully open before
    // answering it and fully gone before going on.
    ASSERT_TRUE(test::pumpUntil([&] { return dialog->property("opened").toBool(); }));
    QMetaObject::invokeMethod(dialog, "reject");
    ASSERT_TRUE(test::pumpUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(flags->exportConfig(), exported.toVariantMap());

    click(item(QStringLiteral("resetButton")));
    ASSERT_TRUE(test::pumpUntil([&] { return dialog->property("opened").toBool(); }));
    // The button may belong to the window's object tree or to the dialog's own, so both are tried.
    auto* confirm = view->window()->findChild<QQuickItem*>(QStringLiteral("confirmResetButton"));
    if (!confirm) confirm = dialog->findChild<QQuickItem*>(QStringLiteral("confirmResetButton"));
    ASSERT_NE(confirm, nullptr);
    // click() is no use here: it would scroll the settings page, and the dialog does not scroll
    // with it.
    QTest::mouseClick(&window, Qt::LeftButton, {}, confirm->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(test::pumpUntil([&] { return !dialog->property("visible").toBool(); }));

    click(item(QStringLiteral("exportButton")));
    // The complete set of factory values. Caching is the one switch that is on, and it was turned
    // off above, so the reset has to turn it back on.
    const QVariantMap defaults{
        {"useStemBasedVocalDetection", false}, {"cacheStemResults", true}, {"stemQualityLevel", "fast"},
        {"enableVocalClashDetection", false},  {"enableDrumBasedDropDetection", false}, {"djMode", false},
        {"debugVocalDetection", false},        {"saveStemsForDebugging", false}, {"ryvoMode", "pro"},
        {"hartuSubMode", "personal"}};
    EXPECT_EQ(clipboardJson().toVariantMap(), defaults);
    EXPECT_TRUE(item(QStringLiteral("modeCard_pro"))->property("isSelected").toBool());
    // The badge is empty while DJ mode is off, so it must have gone together with the setting.
    EXPECT_EQ(item(QStringLiteral("djModeToggle"))->property("badge").toString(), QString());
}

TEST_F(SettingsWindow, PressingTheSelectedCardChangesNothing) {
    // A change of mode is announced by a notification, a callback and a log line; counting them
    // shows a repeated announcement that the final value would hide.
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(QStringLiteral("RyvoModeDidChange"),
                                                                  [&](const Notification&) { ++posts; });
    int callbacks = 0;
    flags->onModeChanged = [&](RyvoMode, HartuSubMode) { ++callbacks; };

    click(item(QStringLiteral("modeCard_pro")));   // already selected
    EXPECT_EQ(posts, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("Ryvo mode changed")));
    EXPECT_FALSE(shown(QStringLiteral("hartuCards")));

    click(item(QStringLiteral("modeCard_hartu")));
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(shown(QStringLiteral("hartuCards")));
    click(item(QStringLiteral("subModeCard_personal")));   // already selected
    click(item(QStringLiteral("modeCard_hartu")));
    // Three presses so far in this mode, but one real change. The callback also receives the
    // sub-mode, so pressing the selected sub-mode card must not have called it either.
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(log.count(QStringLiteral("🎛️ [FeatureFlags] Ryvo mode changed to Ryvo Hartu")), 1);

    // Another mode hides the heart-rate cards and keeps the stored sub-mode.
    click(item(QStringLiteral("subModeCard_studio")));
    EXPECT_EQ(flags->hartuSubMode(), HartuSubMode::studio);
    click(item(QStringLiteral("modeCard_solo")));
    EXPECT_FALSE(shown(QStringLiteral("hartuCards")));
    EXPECT_EQ(flags->hartuSubMode(), HartuSubMode::studio);
    // Both the observer and the callback refer to local counters, and the notification centre and
    // the settings outlive this function, so they are detached here.
    NotificationCenter::defaultCenter().removeObserver(token);
    flags->onModeChanged = nullptr;
}

TEST_F(SettingsWindow, RowsFollowTheStemEnginesRealState) {
    struct Expect {
        const char* demucs;
        const char* stemBadge;
        const char* clashBadge;
        const char* method;
        bool instructions, quality, drum;
    };
    // Checks all rows together, so a row that fails to follow a change shows up next to those that
    // did.
    auto check = [&](const Expect& e) {
        EXPECT_EQ(text(QStringLiteral("demucsRow")), QString::fromUtf8(e.demucs));
        EXPECT_EQ(item(QStringLiteral("stemToggle"))->property("badge").toString(), QString::fromLatin1(e.stemBadge));
        EXPECT_EQ(item(QStringLiteral("clashToggle"))->property("badge").toString(), QString::fromLatin1(e.clashBadge));
        EXPECT_EQ(text(QStringLiteral("methodRow")), QString::fromLatin1(e.method));
        EXPECT_EQ(shown(QStringLiteral("installationInstructions")), e.instructions);
        EXPECT_EQ(shown(QStringLiteral("qualityBlock")), e.quality);
        EXPECT_EQ(shown(QStringLiteral("drumToggle")), e.drum);
    };
    // The setting alone is not enough: the method row stays at "Frequency-Based" until the engine
    // is known to be installed.
    flags->setUseStemBasedVocalDetection(true);

    // Before the first check has ended nothing claims the engine.
    check({"Checking...", "Requires Demucs", "Moderate", "Frequency-Based", true, false, false});

    // The check ends on its own thread; the rows change when its answer arrives, without a press.
    stem.recheckInstallation();
    ASSERT_TRUE(test::pumpUntil([&] { return stem.state != StemEngineStatus::Installation::checking; }));
    // Lets updates queued by the signal reach the rows before they are read.
    test::pumpEvents();
    check({"✔ Installed", "Available", "Moderate", "Stem-Based (Demucs)", false, true, true});
    EXPECT_EQ(text(QStringLiteral("confidenceRow")), QStringLiteral("High (0.95)"));
    EXPECT_FALSE(item(QStringLiteral("drumToggle"))->isEnabled());   // needs the 4-stem quality
    click(item(QStringLiteral("quality_high")));
    EXPECT_TRUE(item(QStringLiteral("drumToggle"))->isEnabled());
    // Compares the first 21 characters, which is the exact length of the expected text, so the
    // rest of the caption may change freely.
    EXPECT_EQ(item(QStringLiteral("qualityCaption"))->property("text").toString().left(21),
              QStringLiteral("Full 4-stem separatio"));

    // "Accurate" only while the engine runs.
    stem.running = true;
    // Writing the field tells nobody, so the test sends the signal itself.
    Q_EMIT stem.statusChanged();
    check({"✔ Installed", "Available", "Accurate", "Stem-Based (Demucs)", false, true, true});

    // Refresh asks for a fresh check; the tool has gone.
    stem.toolPresent = false;
    stem.running = false;
    // Earlier steps have already asked for a check, so the press is measured as a difference and
    // not as a total.
    const int checksBefore = stem.checks;
    click(item(QStringLiteral("refreshButton")));
    EXPECT_EQ(stem.checks, checksBefore + 1);
    ASSERT_TRUE(test::pumpUntil([&] { return stem.state == StemEngineStatus::Installation::notInstalled; }));
    test::pumpEvents();
    check({"✘ Not Installed", "Requires Demucs", "Moderate", "Frequency-Based", true, false, false});
    // The confidence falls back together with the method, from 0.95 to 0.70.
    EXPECT_EQ(text(QStringLiteral("confidenceRow")), QStringLiteral("Moderate (0.70)"));
}

TEST_F(SettingsWindow, WatchBlockShowsTheServersRealStateAndCopiesOnlyAnAddress) {
    // The port is empty at first, and the row has to say so in words instead of showing a number.
    EXPECT_EQ(text(QStringLiteral("portRow")), QStringLiteral("Off"));
    EXPECT_EQ(text(QStringLiteral("autoDiscoveryRow")), QStringLiteral("Off"));
    EXPECT_EQ(text(QStringLiteral("serviceRow")), QStringLiteral("_ryvo-dj._tcp"));
    EXPECT_EQ(item(QStringLiteral("watchAddress"))->property("text").toString(), QStringLiteral("192.168.1.23"));

    watch.port = 8765;
    watch.advertising = true;
    // The watch state has no change signal, so the new port shows up once the page is told to
    // refresh.
    click(item(QStringLiteral("refreshButton")));
    EXPECT_EQ(text(QStringLiteral("portRow")), QStringLiteral("8765"));
    EXPECT_EQ(text(QStringLiteral("autoDiscoveryRow")), QStringLiteral("Broadcasting"));

    // Two copies a second apart: the mark goes back 2 s after the latest press.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QQuickItem* copy = item(QStringLiteral("copyButton"));
    QQuickItem* label = item(QStringLiteral("copyLabel"));
    click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.1.23"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Copied!"));
    clock.advance(1.0);
    click(copy);
    // The clock is now at 2.5 s after the first press and 1.5 s after the second. A timer still
    // counting from the first would have restored the label at 2.0 s; the right moment is 3.0 s,
    // reached by the next half second.
    clock.advance(1.5);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Copied!"));
    clock.advance(0.5);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Copy"));

    // Without a network the block says so, and Copy leaves the clipboard alone.
    watch.address.reset();
    watch.advertising = false;
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Refresh is not pressed this time: after the press on Copy alone, the page must already show
    // that the address is gone.
    click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Copy"));
    EXPECT_EQ(item(QStringLiteral("watchAddress"))->property("text").toString(),
              QStringLiteral("Not connected to a network"));
    EXPECT_EQ(text(QStringLiteral("autoDiscoveryRow")), QStringLiteral("Off"));
}

// The tests need their own main because windows and the clipboard require an application object,
// which has to exist before the first fixture and outlive the last.
int main(int argc, char** argv) {
    // Test discovery runs this binary without the test environment; never reach for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The ui library links Qt Widgets, which makes qApp a QApplication; run under the one the app runs under.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
