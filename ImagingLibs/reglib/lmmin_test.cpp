/*
 * Runs the least-squares solver lmmin on two small problems, Rosenbrock's function and a
 * five-point line fit, and checks parameters, residual norm and outcome. The residual callbacks
 * fill f from p; the line problem reaches its points through the data pointer, while Rosenbrock
 * passes nullptr. Tests that change a control field do so on a copy of lm_control_double, so the
 * shared defaults stay as they are for the others.
 */
#include "reglib/lmmin.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "testing/capture.h"
#include "testing/support.h"

namespace vt {
namespace {

// Rosenbrock's function as least squares: r0 = 10 (x1 − x0²), r1 = 1 − x0; minimum 0 at (1, 1).
void rosenbrock(const double* p, int /*m*/, const void* /*data*/, double* f, int* /*stop*/) {
  f[0] = 10.0 * (p[1] - p[0] * p[0]);
  f[1] = 1.0 - p[0];
}

// Straight line y = a + b t through points that do not lie on it: the least-squares line and
// its residual norm are known in closed form.
struct LineData {
  double t[5];
  double y[5];
};
void line_residuals(const double* p, int m, const void* data, double* f, int* /*stop*/) {
  const auto* d = static_cast<const LineData*>(data);
  for (int i = 0; i < m; ++i) f[i] = d->y[i] - (p[0] + p[1] * d->t[i]);
}

// Fills the residuals before raising the flag, so the single evaluation that the break test counts
// is a complete one.
void stop_at_once(const double* p, int m, const void* data, double* f, int* stop) {
  line_residuals(p, m, data, f, stop);
  *stop = 1;
}

TEST(Lmmin, DefaultControlRecord) {
  EXPECT_EQ(lm_control_double.ftol, 30 * DBL_EPSILON);
  EXPECT_EQ(lm_control_double.xtol, 30 * DBL_EPSILON);
  EXPECT_EQ(lm_control_double.gtol, 30 * DBL_EPSILON);
  EXPECT_EQ(lm_control_double.epsilon, 30 * DBL_EPSILON);
  EXPECT_EQ(lm_control_double.stepbound, 100.0);
  EXPECT_EQ(lm_control_double.maxcall, 100);
  EXPECT_EQ(lm_control_double.scale_diag, 1);
  EXPECT_EQ(lm_control_double.printflags, 0);
}

TEST(Lmmin, FindsRosenbrockMinimum) {
  for (int scale = 0; scale <= 1; ++scale) {
    // Start point, control record and status are made anew for each scale_diag value, because
    // lmmin writes its solution into p. At this start the residuals are -4.4 and 2.2, a norm of
    // about 4.92.
    double p[2] = {-1.2, 1.0};
    lm_control_struct c = lm_control_double;
    c.scale_diag = scale;
    lm_status_struct s{};
    lmmin(2, p, 2, nullptr, rosenbrock, &c, &s, lm_printout_std);
    EXPECT_NEAR(p[0], 1.0, 1e-9) << scale;
    EXPECT_NEAR(p[1], 1.0, 1e-9) << scale;
    EXPECT_LT(s.fnorm, 1e-9);
    // Outcome 0 is allowed because the residuals can vanish here; the line fit, whose norm cannot
    // fall below sqrt(3.6), about 1.897, asks for at least 1.
    EXPECT_GE(s.outcome, 0);
    EXPECT_LE(s.outcome, 4);
    EXPECT_GT(s.nfev, 0);
    EXPECT_EQ(s.userbreak, 0);
  }
}

TEST(Lmmin, LineFitMatchesClosedForm) {
  // t = 0..4, y = 1, 3, 2, 5, 4: slope 0.8, intercept 1.4, residuals -0.4, 0.8, -1, 1.2, -0.6.
  LineData d{{0, 1, 2, 3, 4}, {1, 3, 2, 5, 4}};
  double p[2] = {0.0, 0.0};
  lm_control_struct c = lm_control_double;
  lm_status_struct s{};
  lmmin(2, p, 5, &d, line_residuals, &c, &s, nullptr);
  EXPECT_NEAR(p[0], 1.4, 1e-7);
  EXPECT_NEAR(p[1], 0.8, 1e-7);
  EXPECT_NEAR(s.fnorm, std::sqrt(0.16 + 0.64 + 1.0 + 1.44 + 0.36), 1e-9);
  EXPECT_GE(s.outcome, 1);
  EXPECT_LE(s.outcome, 4);
}

TEST(Lmmin, CallLimitCountsIterations) {
  // maxcall = 2 with two parameters allows 2 × 3 evaluations (the solver finishes the
  // iteration under way): Rosenbrock is not solved yet.
  double p[2] = {-1.2, 1.0};
  lm_control_struct c = lm_control_double;
  c.maxcall = 2;
  lm_status_struct s{};
  lmmin(2, p, 2, nullptr, rosenbrock, &c, &s, nullptr);
  EXPECT_EQ(s.outcome, lm_call_limit);
  EXPECT_LE(s.nfev, 6 + 3);
  EXPECT_GT(s.fnorm, 1e-3);
}

TEST(Lmmin, UserBreakAndBadInput) {
  LineData d{{0, 1, 2, 3, 4}, {1, 3, 2, 5, 4}};
  double p[2] = {0.0, 0.0};
  lm_status_struct s{};
  lmmin(2, p, 5, &d, stop_at_once, &lm_control_double, &s, nullptr);
  EXPECT_EQ(s.outcome, lm_user_break);
  EXPECT_EQ(s.userbreak, 1);
  EXPECT_EQ(s.nfev, 1);

  // Fewer residuals than parameters.
  double q[3] = {1, 2, 3};
  // s still holds the user break of the call above, so the next check also shows that a rejected
  // call sets a new outcome.
  lmmin(3, q, 2, &d, line_residuals, &lm_control_double, &s, nullptr);
  EXPECT_EQ(s.outcome, lm_bad_input);
  EXPECT_EQ(q[0], 1.0);
}

TEST(Lmmin, OutOfMemory) {
  LineData d{{0, 1, 2, 3, 4}, {1, 3, 2, 5, 4}};
  double p[2] = {0.5, 0.5};
  lm_status_struct s{};
  {
    // The inner block ends the forced failure before the expectations run, as they may allocate
    // too.
    vt::testing::AllocFailureScope fail(1);
    lmmin(2, p, 5, &d, line_residuals, &lm_control_double, &s, nullptr);
  }
  EXPECT_EQ(s.outcome, lm_out_of_memory);
  EXPECT_EQ(p[0], 0.5);
}

TEST(Lmmin, PrintsOnlyWhenAsked) {
  LineData d{{0, 1, 2, 3, 4}, {1, 3, 2, 5, 4}};
  double p[2] = {0.0, 0.0};
  lm_status_struct s{};
  vt::testing::CaptureFd quiet(1);
  lmmin(2, p, 5, &d, line_residuals, &lm_control_double, &s, lm_printout_std);
  EXPECT_EQ(quiet.finish(), "");
  lm_control_struct c = lm_control_double;
  c.printflags = 1;
  // The quiet run left its fitted line in p; the reset gives both runs the same start.
  p[0] = p[1] = 0.0;
  vt::testing::CaptureFd loud(1);
  lmmin(2, p, 5, &d, line_residuals, &c, &s, lm_printout_std);
  EXPECT_NE(loud.finish().find("lmmin"), std::string::npos);
}

}  // namespace
}  // namespace vt
