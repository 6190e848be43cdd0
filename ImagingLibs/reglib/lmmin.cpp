/*
 * Runs MINPACK's lmdif behind the control and status records. lmmin checks its input, allocates
 * the work arrays and hands lmdif a callback, which forwards each evaluation to the caller's
 * function through a Call record. That record also carries the evaluation count and the stop
 * request back, and lmmin turns them and lmdif's info code into the status.
 */
#include "reglib/lmmin.h"

#include <cminpack-1/cminpack.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/alloc.h"

namespace vt {

// The values are positional, so their order must follow the struct's fields.
const lm_control_struct lm_control_double = {
    30 * DBL_EPSILON, 30 * DBL_EPSILON, 30 * DBL_EPSILON, 30 * DBL_EPSILON, 100.0, 100, 1, 0};

namespace {

struct Call {
  const void* data;
  lm_evaluate_fn evaluate;
  lm_printout_fn printout;
  int printflags;
  int nfev;
  int userbreak;
};

int evaluate_for_minpack(void* p, int m, int n, const double* x, double* fvec, int iflag) {
  auto* call = static_cast<Call*>(p);
  int stop = 0;
  call->evaluate(x, m, call->data, fvec, &stop);
  ++call->nfev;
  // Printing comes before the stop check, so the evaluation that asks to stop is still printed.
  // The iteration is passed as 0 because MINPACK does not tell the callback.
  if (call->printflags != 0 && call->printout != nullptr)
    call->printout(n, x, m, call->data, fvec, call->printflags, iflag, 0, call->nfev);
  if (stop != 0) {
    call->userbreak = 1;
    // A negative return makes lmdif quit and hand the same value back as info.
    return -1;
  }
  return 0;
}

}  // namespace

void lm_printout_std(int n_par, const double* par, int m_dat, const void* /*data*/,
                     const double* fvec, int /*printflags*/, int iflag, int iter, int nfev) {
  // This norm belongs to the point just tried, perhaps a Jacobian probe or a rejected step, so it
  // need not fall from line to line.
  double sum = 0.0;
  for (int i = 0; i < m_dat; ++i) sum += fvec[i] * fvec[i];
  std::printf("lmmin (%d:%d) #%d", iflag, iter, nfev);
  for (int i = 0; i < n_par; ++i) std::printf(" %.5e", par[i]);
  std::printf(" => %.5e\n", std::sqrt(sum));
}

void lmmin(int n_par, double* par, int m_dat, const void* data, lm_evaluate_fn evaluate,
           const lm_control_struct* control, lm_status_struct* status, lm_printout_fn printout) {
  status->fnorm = 0.0;
  status->nfev = 0;
  status->userbreak = 0;
  if (n_par < 1 || m_dat < n_par || par == nullptr || evaluate == nullptr || control == nullptr) {
    status->outcome = lm_bad_input;
    return;
  }
  const std::size_t n = static_cast<std::size_t>(n_par);
  const std::size_t m = static_cast<std::size_t>(m_dat);
  auto fvec = try_alloc<double>(m);
  auto fjac = try_alloc<double>(m * n);
  auto wa4 = try_alloc<double>(m);
  auto work = try_alloc<double>(5 * n);  // diag, qtf, wa1, wa2, wa3
  auto ipvt = try_alloc<int>(n);
  if (!fvec || !fjac || !wa4 || !work || !ipvt) {
    status->outcome = lm_out_of_memory;
    return;
  }
  double* diag = work.get();
  for (std::size_t i = 0; i < n; ++i) diag[i] = 1.0;

  // maxcall counts iterations; each iteration costs one evaluation plus n for the Jacobian.
  long long maxfev = static_cast<long long>(control->maxcall) * (n_par + 1);
  if (maxfev > std::numeric_limits<int>::max()) maxfev = std::numeric_limits<int>::max();
  if (maxfev < 1) maxfev = 1;

  Call call{data, evaluate, printout, control->printflags, 0, 0};
  int nfev = 0;
  const int info =
      lmdif(evaluate_for_minpack, &call, m_dat, n_par, par, fvec.get(), control->ftol,
            control->xtol, control->gtol, static_cast<int>(maxfev), control->epsilon, diag,
            control->scale_diag ? 1 : 2, control->stepbound, 0, &nfev, fjac.get(), m_dat,
            ipvt.get(), work.get() + n, work.get() + 2 * n, work.get() + 3 * n,
            work.get() + 4 * n, wa4.get());

  status->nfev = call.nfev;
  status->userbreak = call.userbreak;
  if (info < 0 || call.userbreak) {
    status->outcome = lm_user_break;
  } else if (info == 0) {
    status->outcome = lm_bad_input;
  } else {
    status->outcome = info;  // MINPACK's codes 1..8 mean what lm_outcome says
  }
  if (info != 0) status->fnorm = enorm(m_dat, fvec.get());
  // Bad input is excluded because its fnorm of 0 is only the initial value, not a perfect fit.
  if (status->outcome != lm_user_break && status->outcome != lm_bad_input &&
      status->fnorm == 0.0)
    status->outcome = lm_found_zero;
}

}  // namespace vt
