#pragma once
// What a swarm minimises. The swarms evaluate every point through an Objective, which counts the
// evaluations (the budget and the fevals item read the count) and forwards each one, in the
// order made, to its function: the benchmark suite in the programs, any function with known
// answers in a test. One indirect call per evaluation, none per coordinate.

namespace aviary::harness {

class Objective {
  public:
    // fitness = f(position); position holds the swarm's D coordinates.
    using Function = void (*)(void* target, const double* position, double& fitness);

    Objective() = default;
    Objective(Function function, void* target) : function_(function), target_(target) {}

    // Any f(const double* position, double& fitness), held by reference: it must outlive the
    // Objective.
    template <class F> static Objective of(F& f) {
        return Objective(
            [](void* target, const double* position, double& fitness) {
                (*static_cast<F*>(target))(position, fitness);
            },
            &f);
    }

    void evaluate(const double* position, double& fitness) {
        ++evaluations;
        function_(target_, position, fitness);
    }

    // Calls of evaluate since the owner last set it to 0 (the harness does at every run's start).
    long long evaluations = 0;

  private:
    Function function_ = nullptr;
    void* target_ = nullptr;
};

} // namespace aviary::harness
