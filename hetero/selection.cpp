// The success window, the stagnation counters and the behaviour tournament.

#include <array>
#include <cmath>

#include "hetero/kestrel.hpp"

namespace aviary::hetero {

// For example 3276 gives 0, 3277 gives 1 and 32767 gives 5. A draw above 36043 would give 6,
// outside the behaviour tables.
int behaviorOfDraw(int r) { return static_cast<int>(std::round(r / 6553.4)); }

int randBehavior(harness::Random& random) { return behaviorOfDraw(random.draw()); }

void Kestrel::recordSuccess(int p) {
    const auto i = static_cast<std::size_t>(p);
    // A success takes one off the count instead of clearing it: after four failures and a success
    // the count is 3, and two more failures reach a threshold of 5.
    if (popTresholds[i] > 0) {
        popTresholds[i] -= 1;
    }
    successRow(0)[popBehaviors[i]] += 1;
}

void Kestrel::recordFailure(int p) {
    const auto i = static_cast<std::size_t>(p);
    popTresholds[i] += 1;
    // The outgoing behaviour is not excluded from the tournament, so the particle may get it back
    // with its count restarted.
    if (popTresholds[i] >= parameters.stagnationTreshold) {
        popTresholds[i] = 0;
        popBehaviors[i] = selectBehavior();
    }
}

int drawCandidates(harness::Random& random, int sizeTournament, Candidates& candidates) {
    int count = 0;
    candidates[static_cast<std::size_t>(count++)] = randBehavior(random);
    // Needs sizeTournament of at most 6: with all six behaviours drawn, a seventh could never be
    // found and the loop would not end.
    while (count < sizeTournament) {
        const int draw = randBehavior(random);
        bool seen = false;
        for (int c = 0; c < count; ++c) {
            seen = seen || candidates[static_cast<std::size_t>(c)] == draw;
        }
        if (!seen) {
            candidates[static_cast<std::size_t>(count++)] = draw;
        }
    }
    return count;
}

int tournamentWinner(const Candidates& candidates, int count, const int* succesCounter, int k) {
    auto score = [&](int behavior) {
        long long sum = 0;
        for (int r = 0; r < k; ++r) {
            sum += succesCounter[static_cast<std::size_t>(r) * kBehaviorCount +
                                 static_cast<std::size_t>(behavior)];
        }
        return sum;
    };
    int winner = candidates[0];
    long long best = score(winner);
    for (int c = 0; c < count; ++c) {
        const int candidate = candidates[static_cast<std::size_t>(c)];
        const long long value = score(candidate);
        // Strict, so while all scores are still zero the first draw wins.
        if (value > best) {
            winner = candidate;
            best = value;
        }
    }
    return winner;
}

int Kestrel::selectBehavior() {
    Candidates candidates{};
    const int count = drawCandidates(context_.random, parameters.sizeTournament, candidates);
    // Row 0 already holds successes of particles handled earlier in this iteration, so the outcome
    // depends on particle order.
    return tournamentWinner(candidates, count, succesCounter.data(), parameters.k);
}

void Kestrel::shiftSuccessWindow() {
    for (int b = 0; b < kBehaviorCount; ++b) {
        // Runs from the oldest row down so that each row is copied before it is overwritten. With
        // k = 3, row 1 goes to 2, row 0 to 1, and the old row 2 is dropped; with k = 1 only the
        // clearing below happens.
        for (int r = parameters.k - 2; r >= 0; --r) {
            successRow(r + 1)[b] = successRow(r)[b];
        }
        successRow(0)[b] = 0;
    }
}

} // namespace aviary::hetero
