// What a person sees: the settings window with each mode and sub-mode card selected and the
// switch rows in their states, the splash screen at three moments of its entrance, and the
// discovery browser at the sidebar's width in its loading, error, list and empty forms, drawn
// under X (shader effects included) and compared with reference images within a tolerance.
// Runs under Xvfb (scripts/services.sh); skipped without an X display or ImageMagick's compare.
// RYVO_UPDATE_SCREENSHOTS=1 writes the references anew.
#include "discovery/CatalogueServer.h"
#include "discovery/DiscoveryManager.h"
#include "library/FeatureFlags.h"
#include "library/StemEngineStatus.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/TestEnv.h"
#include "ui/DiscoveryViewModel.h"
#include "ui/FeatureFlagsViewModel.h"

#include <QAnimationDriver>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(RyvoPlugin)

using namespace ryvo;

namespace {

// Animation time that moves only when told, so a frame is taken at an exact moment.
class SteppedAnimationDriver : public QAnimationDriver {
public:
    void setTime(qint64 ms) {
        m_ms = ms;
        advance();
    }
    qint64 elapsed() const override { return m_ms; }

private:
    qint64 m_ms = 0;
};

class FixedStemEngine : public StemEngineStatus {
public:
    Installation state = Installation::notInstalled;
    bool running = false;
    Installation installation() const override { return state; }
    bool isRunning() const override { return running; }
    void recheckInstallation() override {}
};

const QString kReferences = QStringLiteral(RYVO_TEST_FIXTURES "/screens");

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
        if (QStandardPaths::findExecutable(QStringLiteral("compare")).isEmpty()) GTEST_SKIP() << "needs ImageMagick";
        QDir().mkpath(outDir());
    }
    static QString outDir() { return QDir::currentPath() + QStringLiteral("/screens"); }

    // Draws the window and compares the frame with the reference of that name: at most 0.5 % of
    // the pixels may differ by more than 10 % (font hinting and llvmpipe rounding stay below it).
    void shoot(QQuickWindow& window, const QString& name) {
        int frames = 0;
        auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
        window.update();
        test::pumpUntil([&] { return frames > 1; }, 3000);
        QObject::disconnect(c);
        const QImage image = window.grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString shot = outDir() + QLatin1Char('/') + name + QStringLiteral(".png");
        ASSERT_TRUE(image.save(shot));
        const QString reference = kReferences + QLatin1Char('/') + name + QStringLiteral(".png");
        if (qEnvironmentVariableIntValue("RYVO_UPDATE_SCREENSHOTS") == 1) {
            QDir().mkpath(kReferences);
            QFile::remove(reference);
            ASSERT_TRUE(QFile::copy(shot, reference));
            return;
        }
        ASSERT_TRUE(QFile::exists(reference)) << "no reference " << reference.toStdString();
        QProcess compare;
        compare.start(QStringLiteral("compare"),
                      {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"), QStringLiteral("10%"),
                       reference, shot, outDir() + QLatin1Char('/') + name + QStringLiteral("-diff.png")});
        ASSERT_TRUE(compare.waitForFinished(60000));
        bool ok = false;
        const double differing = QString::fromUtf8(compare.readAllStandardError()).trimmed().split(QLatin1Char(' ')).first().toDouble(&ok);
        ASSERT_TRUE(ok) << "compare: " << compare.readAllStandardError().toStdString();
        EXPECT_LE(differing, 0.005 * image.width() * image.height())
            << name.toStdString() << ": " << differing << " pixels differ; see " << shot.toStdString();
    }
};

} // namespace

TEST_F(Screens, SettingsWindowWithEachCardSelected) {
    test::TempHome home;
    ManualClock clock;
    ManualClock::Scope clockScope{clock};
    LogCapture log;
    FixedStemEngine stem;
    FeatureFlags flags(home.defaults());
    FeatureFlagsViewModel model(flags, &stem,
                                {[] { return std::optional<QString>(QStringLiteral("192.168.1.23")); },
                                 [] { return std::optional<int>(8765); }, [] { return true; }});
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Ryvo/FeatureFlagsView.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* view = qobject_cast<QQuickItem*>(object.get());
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(700, 2400);   // tall enough to show the whole content at once
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(700, 2400));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    struct State {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<State> states{
        {"settings-pro-defaults", [&] { model.appeared(); }},
        {"settings-solo-stem-missing",
         [&] {
             flags.setRyvoMode(RyvoMode::solo);
             flags.setUseStemBasedVocalDetection(true);
         }},
        {"settings-dj-stem-balanced",
         [&] {
             flags.setRyvoMode(RyvoMode::dj);
             flags.setStemQualityLevel(StemQualityLevel::balanced);
             stem.state = StemEngineStatus::Installation::installed;
             Q_EMIT stem.statusChanged();
         }},
        {"settings-hartu-personal",
         [&] {
             flags.setRyvoMode(RyvoMode::hartu);
             flags.setStemQualityLevel(StemQualityLevel::high);
             stem.running = true;
             Q_EMIT stem.statusChanged();
         }},
        {"settings-hartu-studio-all-on",
         [&] {
             flags.setHartuSubMode(HartuSubMode::studio);
             flags.setEnableVocalClashDetection(true);
             flags.setEnableDrumBasedDropDetection(true);
             flags.setDjMode(true);
             flags.setDebugVocalDetection(true);
             flags.setSaveStemsForDebugging(true);
             model.copyWatchAddress();
         }},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        s.apply();
        shoot(window, QString::fromLatin1(s.name));
    }
}

TEST_F(Screens, SplashAtThreeMoments) {
    SteppedAnimationDriver driver;
    driver.install();
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Ryvo/SplashScreenView.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* splash = qobject_cast<QQuickItem*>(object.get());
    QQuickWindow window;
    window.resize(1000, 700);
    splash->setParentItem(window.contentItem());
    splash->setSize(QSizeF(1000, 700));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // First frame: the background alone; 0.9 s: logo complete, title fading in; 1.5 s: all built.
    for (const auto& [ms, name] : std::vector<std::pair<qint64, const char*>>{
             {0, "splash-0.0s"}, {900, "splash-0.9s"}, {1500, "splash-1.5s"}}) {
        SCOPED_TRACE(name);
        driver.setTime(ms);
        if (ms == 1500) {
            for (const char* p : {"logoOpacity", "textOpacity", "subtitleOpacity", "progressOpacity", "logoScale"})
                EXPECT_DOUBLE_EQ(splash->property(p).toDouble(), 1.0) << p;
            EXPECT_DOUBLE_EQ(splash->property("glowRadius").toDouble(), 30.0);
        }
        shoot(window, QString::fromLatin1(name));
    }
    driver.uninstall();
}

TEST_F(Screens, DiscoveryBrowserLoadingErrorListAndEmpty) {
    test::TempHome home;
    LogCapture log;
    SteppedAnimationDriver driver;   // the spinners stand still
    driver.install();
    test::CatalogueServer server;
    QFile png(test::fixturePath(QStringLiteral("discovery-cover.png")));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    server.files[QStringLiteral("/cover/a.png")] = png.readAll();
    for (int i = 0; i < 12; ++i) {
        QJsonObject o = test::CatalogueServer::item(QStringLiteral("t%1").arg(i), QStringLiteral("Track %1").arg(i),
                                                    i % 3 == 0 ? QStringLiteral("Deep House") : QStringLiteral("Techno"));
        o.insert(QStringLiteral("bpm"), 120 + i + 0.9);
        o.insert(QStringLiteral("camelot_key"), QStringLiteral("%1A").arg(1 + i));
        o.insert(QStringLiteral("energy"), 0.4 + 0.05 * i);
        o.insert(QStringLiteral("duration"), 180 + 7.5 * i);
        if (i == 1) o.insert(QStringLiteral("is_featured"), true), o.insert(QStringLiteral("is_explicit"), true);
        if (i % 2 == 0) o.insert(QStringLiteral("coverURL"), QString(server.url() + QStringLiteral("/cover/a.png")));
        server.items << o;
    }
    DiscoveryManager manager(server.url());
    DiscoveryViewModel model(manager);

    QQmlEngine engine;
    engine.addImageProvider(QStringLiteral("discoverycover"), new DiscoveryCoverProvider(manager));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Ryvo/DiscoveryView.qml")));
    server.delayMs = -1;   // the first page keeps the view loading
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* view = qobject_cast<QQuickItem*>(object.get());
    // The filter panel opens and closes at once here: the frames are taken at fixed states.
    QQuickItem* panel = view->findChild<QQuickItem*>(QStringLiteral("filterPanel"));
    ASSERT_NE(panel, nullptr);
    QObject* panelAnimation = panel->findChild<QObject*>(QStringLiteral("panelAnimation"));
    ASSERT_NE(panelAnimation, nullptr);
    panelAnimation->setProperty("enabled", false);
    QQuickWindow window;
    window.resize(280, 560);   // the sidebar's width
    window.setPosition(0, 0);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(280, 560));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ASSERT_TRUE(manager.isLoading());
    shoot(window, QStringLiteral("discovery-loading"));

    // A newer request that fails replaces the one still waiting.
    server.delayMs = 0;
    server.pageStatus = 503;
    model.refresh();
    ASSERT_TRUE(test::pumpUntil([&] { return !manager.isLoading(); }, 10000));
    ASSERT_EQ(model.errorMessage(), QStringLiteral("Failed to load tracks: Server returned status 503"));
    shoot(window, QStringLiteral("discovery-error"));

    // The list under a filter panel that holds unapplied choices, with one row selected.
    server.pageStatus = 200;
    model.refresh();
    ASSERT_TRUE(test::pumpUntil([&] { return !manager.isLoading() && manager.coverArtCache().size() >= 4; }, 10000));
    model.setProperty("filterGenre", QStringLiteral("Techno"));
    model.setProperty("filterBPMMin", QStringLiteral("120"));
    model.setProperty("filterFeaturedOnly", true);
    model.setProperty("filterSort", 2);
    model.select(1);
    view->setProperty("showingFilters", true);
    test::pumpEvents();
    ASSERT_GT(panel->implicitHeight(), 0);
    shoot(window, QStringLiteral("discovery-list"));

    server.items.clear();
    model.refresh();
    ASSERT_TRUE(test::pumpUntil([&] { return !manager.isLoading(); }, 10000));
    view->setProperty("showingFilters", false);
    test::pumpEvents();
    ASSERT_EQ(panel->implicitHeight(), 0);
    shoot(window, QStringLiteral("discovery-empty"));
    driver.uninstall();
}

int main(int argc, char** argv) {
    // Test discovery runs this binary without the test environment; never reach for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
