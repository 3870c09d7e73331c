#include "ui/main_window/RowChanges.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace ryvo {

namespace {

// Positions (into `seq`) of one longest strictly increasing subsequence of `seq`.
QVector<qsizetype> longestIncreasing(const QVector<qsizetype>& seq) {
    QVector<qsizetype> tailAt;        // tailAt[k]: index of the smallest tail of a run of length k+1
    QVector<qsizetype> previous(seq.size(), -1);
    for (qsizetype i = 0; i < seq.size(); ++i) {
        const auto pos = std::lower_bound(tailAt.cbegin(), tailAt.cend(), seq[i],
                                          [&](qsizetype at, qsizetype value) { return seq[at] < value; }) - tailAt.cbegin();
        if (pos > 0) previous[i] = tailAt[pos - 1];
        if (pos == tailAt.size()) tailAt.push_back(i);
        else tailAt[pos] = i;
    }
    QVector<qsizetype> out(tailAt.size());
    for (qsizetype i = tailAt.isEmpty() ? -1 : tailAt.back(), k = tailAt.size() - 1; i >= 0; i = previous[i], --k) out[k] = i;
    return out;
}

} // namespace

RowChanges diffRows(const QVector<QUuid>& before, const QVector<QUuid>& after) {
    RowChanges out;
    if (before == after) return out;
    const QSet<QUuid> wanted(after.cbegin(), after.cend());
    const QSet<QUuid> had(before.cbegin(), before.cend());

    // Runs of rows that go, from the end.
    qsizetype runs = 0;
    for (qsizetype end = before.size(); end > 0;) {
        if (wanted.contains(before[end - 1])) {
            --end;
            continue;
        }
        qsizetype start = end - 1;
        while (start > 0 && !wanted.contains(before[start - 1])) --start;
        out.removals.push_back({start, end - start});
        end = start;
        ++runs;
    }
    // The rows that stay, in the old order and in the new.
    QVector<QUuid> kept, keptInNewOrder;
    kept.reserve(before.size());
    keptInNewOrder.reserve(after.size());
    for (const QUuid& id : before)
        if (wanted.contains(id)) kept.push_back(id);
    for (const QUuid& id : after)
        if (had.contains(id)) keptInNewOrder.push_back(id);
    // Runs of new rows, at their place in the final list.
    for (qsizetype i = 0; i < after.size();) {
        if (had.contains(after[i])) {
            ++i;
            continue;
        }
        RowChanges::Insert run;
        run.at = i;
        while (i < after.size() && !had.contains(after[i])) run.ids.push_back(after[i++]);
        out.inserts.push_back(std::move(run));
        ++runs;
    }
    if (runs * std::max(before.size(), after.size()) > RowChanges::kMaxShiftedIds) {
        out = {};
        out.reset = true;
        return out;
    }

    if (kept != keptInNewOrder) {
        // The rows that keep their order among themselves stay put; every other one moves.
        QHash<QUuid, qsizetype> newIndex;
        newIndex.reserve(keptInNewOrder.size());
        for (qsizetype i = 0; i < keptInNewOrder.size(); ++i) newIndex.insert(keptInNewOrder[i], i);
        QVector<qsizetype> targets;
        targets.reserve(kept.size());
        for (const QUuid& id : kept) targets.push_back(newIndex.value(id));
        const QVector<qsizetype> staying = longestIncreasing(targets);
        if (kept.size() - staying.size() > RowChanges::kMaxMoves) {
            out.reorder = true;
            out.newRowOfKept.reserve(targets.size());
            for (qsizetype t : targets) out.newRowOfKept.push_back(int(t));
            out.keptOrder = std::move(keptInNewOrder);
        } else {
            QVector<bool> settled(keptInNewOrder.size(), false);
            for (qsizetype at : staying) settled[targets[at]] = true;
            // In the new order, each row that moves goes right after the row before it there,
            // which by then is in place (it stayed, or moved earlier in this loop).
            QVector<QUuid> current = kept;
            for (qsizetype t = 0; t < keptInNewOrder.size(); ++t) {
                if (settled[t]) continue;
                const qsizetype from = current.indexOf(keptInNewOrder[t]);
                current.remove(from);
                const qsizetype to = t == 0 ? 0 : current.indexOf(keptInNewOrder[t - 1]) + 1;
                current.insert(to, keptInNewOrder[t]);
                out.moves.push_back({from, to});
                settled[t] = true;
            }
        }
    }
    return out;
}

} // namespace ryvo
