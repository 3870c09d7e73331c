// How one list of ids becomes another in the row changes a list view understands: runs of rows
// removed, rows moved one by one (or, past a few hundred, one reordering of the rows that stay),
// runs of rows inserted; or a reset when the change is so wide that row-by-row updates would cost
// more than a fresh list. A pure function over two id lists, so a library read's worker works it
// out beside the ids it read and the GUI thread only applies it (LibraryListModel). Any thread.
#pragma once

#include <QUuid>
#include <QVector>

namespace ryvo {

struct RowChanges {
    struct Run {
        qsizetype at = 0, count = 0;
        bool operator==(const Run&) const = default;
    };
    // Row `from` of the list as it is at that moment ends up at row `to` of the list after it.
    struct Move {
        qsizetype from = 0, to = 0;
        bool operator==(const Move&) const = default;
    };
    struct Insert {
        qsizetype at = 0;
        QVector<QUuid> ids;
    };

    // Applied in this order: removals (each on the list left by the previous, from the end so
    // earlier rows keep their numbers), then moves or the reordering, then insertions (from the
    // start, each at its row in the final list).
    QVector<Run> removals;
    QVector<Move> moves;
    bool reorder = false;
    QVector<QUuid> keptOrder;       // when reordering: the rows that stay, in their new order
    QVector<int> newRowOfKept;      // when reordering: for each row after the removals, its new row
    QVector<Insert> inserts;
    bool reset = false;

    bool isEmpty() const { return !reset && !reorder && removals.isEmpty() && moves.isEmpty() && inserts.isEmpty(); }

    // Past this many single moves one reordering is cheaper for the views than the moves.
    static constexpr qsizetype kMaxMoves = 256;
    // How many row ids the removal and insertion runs may shift in all (each run moves the rows
    // after it) before one reset is the cheaper way to the new list.
    static constexpr qsizetype kMaxShiftedIds = 8'000'000;
};

// `before` and `after` each hold an id at most once.
RowChanges diffRows(const QVector<QUuid>& before, const QVector<QUuid>& after);

} // namespace ryvo
