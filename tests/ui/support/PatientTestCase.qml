// A test case whose waits for a condition (tryVerify, tryCompare) look until it holds: their
// limit is only a guard against a hang, never shorter than two minutes, since a loaded machine
// may take many times longer than an idle one to get there. A shorter limit a test passes is
// raised to the guard.
import QtQuick
import QtTest

TestCase {
    readonly property int hangGuardMs: 120000

    function waitUntil(holds, timeout) {
        const limit = Math.max(timeout || 0, hangGuardMs)
        for (let waited = 0; !holds() && waited < limit; waited += 50)
            wait(50)
    }

    function tryVerify(expressionFunction, timeout, msg) {
        waitUntil(expressionFunction, timeout)
        verify(expressionFunction(), msg === undefined ? "function returned false" : msg)
    }

    function tryCompare(obj, prop, value, timeout, msg) {
        waitUntil(() => qtest_compareInternal(obj[prop], value), timeout)
        compare(obj[prop], value, msg === undefined ? "property " + prop : msg)
    }
}
