#pragma once
// The codes of the log items. Every program shares codes 0..6 and fevals; its own items take
// the codes from firstOwn, in a namespace `item` of its own that also shows these, so that
// `item::NAME` names any item of that program.

namespace aviary::harness::item {

enum Code : int {
    pop = 0,
    popCF = 1,
    velocity = 2,
    pBest = 3,
    pBestCF = 4,
    gBest = 5,
    gBestCF = 6,
    firstOwn = 7, // a program's first own item
    // After the three codes that each program may have of its own (7..9), so that it is the
    // same code in every program and no program's item takes it.
    fevals = 10,
};

// The common items a log keyword selects: all but velocity, which only the default sets hold.
inline constexpr int kSelectableCommon = 7;

} // namespace aviary::harness::item
