#pragma once
// The composition functions cf01..cf07 (tests 9 to 15): weighted sums of shifted, rotated and
// scaled components, each with its bias.

namespace aviary::suite {

class Evaluator;

// fit holds the k scaled component values and receives the biases in place.
void composeComponents(const double* x, double& f, int D, const double* o, const double* sigma,
                       const double* bias, double* fit, int k);

void cf01(Evaluator& evaluator, const double* x, double& f, int D);
void cf02(Evaluator& evaluator, const double* x, double& f, int D);
void cf03(Evaluator& evaluator, const double* x, double& f, int D);
void cf04(Evaluator& evaluator, const double* x, double& f, int D);
void cf05(Evaluator& evaluator, const double* x, double& f, int D);
void cf06(Evaluator& evaluator, const double* x, double& f, int D);
void cf07(Evaluator& evaluator, const double* x, double& f, int D);

} // namespace aviary::suite
