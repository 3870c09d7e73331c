// The main window's layout rules, driven headless: the side columns keep 280 at every width, the
// centre column never gets narrower than 700, the heart-rate banner follows the state, and DJ mode
// puts the pads where Up Next was (Up Next then does not exist).
import QtQuick
import QtTest
import Ryvo
import "../support"

Item {
    id: root
    width: 1400
    height: 900

    StubMainViewModel { id: stub }

    TeskMainView {
        id: view
        anchors.fill: parent
        model: stub
    }

    PatientTestCase {
        name: "MainLayout"
        when: windowShown

        function find(name) { return findChild(view, name) }

        function init() {
            stub.djMode = false
            stub.showExpansionBanner = false
            stub.expansionMessage = ""
            root.width = 1400
            root.height = 900
            wait(0)
        }

        function test_columnWidths_data() {
            return [
                { tag: "minimum", width: 1262, height: 600 },
                { tag: "default", width: 1400, height: 900 },
                { tag: "wide", width: 2560, height: 1440 },
                { tag: "very wide", width: 5000, height: 800 },
                { tag: "too narrow", width: 900, height: 700 },
            ]
        }
        function test_columnWidths(data) {
            root.width = data.width
            root.height = data.height
            wait(0)
            const sidebar = find("librarySidebar")
            const centre = find("centreColumn")
            const settings = find("djSettings")
            verify(sidebar && centre && settings)
            compare(sidebar.width, 280)
            compare(settings.width, 280)
            verify(centre.width >= 700, "centre " + centre.width)
            compare(view.minimumContentWidth, 1262)
            if (data.width >= 1262)
                compare(sidebar.width + 1 + centre.width + 1 + settings.width, data.width)
            // The columns sit side by side in that order, separated by one point.
            const s = sidebar.mapToItem(view, 0, 0).x
            const c = centre.mapToItem(view, 0, 0).x
            const r = settings.mapToItem(view, 0, 0).x
            compare(c, s + 281)
            compare(r, c + centre.width + 1)
        }

        function test_bannerFollowsTheState() {
            const banner = find("expansionBanner")
            verify(banner)
            compare(banner.visible, false)
            compare(banner.height, 0)
            stub.expansionMessage = "Expanded to all playlists for your workout"
            stub.showExpansionBanner = true
            tryCompare(banner, "visible", true)
            tryVerify(function() { return banner.height > 0 })
            stub.showExpansionBanner = false
            tryCompare(banner, "visible", false)
        }

        function test_djModeReplacesUpNextWithThePads() {
            verify(find("upNext") !== null)
            compare(find("performancePads"), null)
            stub.djMode = true
            wait(0)
            compare(find("upNext"), null)
            verify(find("performancePads") !== null)
            stub.djMode = false
            wait(0)
            verify(find("upNext") !== null)
            compare(find("performancePads"), null)
        }

        // In the default window (900 high, 874 of it under the menu bar) the whole filter pad, its
        // LOW PASS edge included, and the mode hint under it are on screen without scrolling.
        function test_filterPadFitsTheDefaultWindow() {
            root.height = 874
            stub.djMode = true
            wait(0)
            waitForRendering(view)
            const pad = find("filterPadArea")
            const hint = find("filterModeHint")
            verify(pad && hint)
            compare(pad.height, 200)
            const padBottom = pad.mapToItem(view, 0, pad.height).y
            const hintBottom = hint.mapToItem(view, 0, hint.height).y
            verify(padBottom <= view.height, "the pad ends at " + padBottom)
            verify(hintBottom <= view.height, "the hint ends at " + hintBottom)
            stub.djMode = false
            wait(0)
        }

        // What below an item is a shader effect or the source an effect re-renders.
        function shaderEffectsBelow(item) {
            const found = []
            const open = [item]
            while (open.length > 0) {
                const o = open.pop()
                if (String(o).startsWith("QQuickShaderEffect")) found.push(String(o))
                if (o.data)
                    for (let i = 0; i < o.data.length; ++i) open.push(o.data[i])
            }
            return found
        }
        // The software scene graph draws no shader effects: none is made there, in either mode.
        function test_softwareSceneGraphMakesNoShaderEffects() {
            if (view.GraphicsInfo.api !== GraphicsInfo.Software) skip("this scene graph draws shader effects")
            for (const dj of [false, true]) {
                stub.djMode = dj
                wait(0)
                compare(shaderEffectsBelow(view), [], dj ? "DJ mode" : "Up Next")
            }
        }
    }
}
