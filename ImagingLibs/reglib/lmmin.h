// Levenberg-Marquardt least-squares minimisation with the control and status records
// that the alignment fits use, running on the MINPACK solver (cminpack's lmdif).
#pragma once

namespace vt {

// Control values of one minimisation.
struct lm_control_struct {
  double ftol;       // relative error wanted in the sum of squares
  double xtol;       // relative error wanted in the parameter vector
  double gtol;       // orthogonality wanted between residuals and Jacobian columns
  double epsilon;    // step used to compute the Jacobian by forward differences
  double stepbound;  // initial bound on the steps (factor of the scaled parameter norm)
  int maxcall;       // iteration limit: at most maxcall × (n_par + 1) evaluations
  int scale_diag;    // non-zero: scale the parameters by the Jacobian's column norms
  int printflags;    // non-zero: call the printout routine after each evaluation
};

// Outcome of one minimisation.
struct lm_status_struct {
  double fnorm;   // Euclidean norm of the residuals at the returned parameters
  int nfev;       // number of evaluations made
  int outcome;    // lm_outcome code
  int userbreak;  // 1 when the evaluation function asked to stop
};

// Outcome codes.
enum lm_outcome : int {
  lm_found_zero = 0,         // sum of squares below the underflow limit
  lm_converged_f = 1,        // relative error in the sum of squares at most ftol
  lm_converged_x = 2,        // relative error of the parameters at most xtol
  lm_converged_fx = 3,       // both
  lm_degenerate = 4,         // residuals orthogonal to the Jacobian within gtol
  lm_call_limit = 5,         // maxcall × (n_par + 1) evaluations reached
  lm_ftol_too_small = 6,     // no further reduction of the sum of squares possible
  lm_xtol_too_small = 7,     // no further improvement of the parameters possible
  lm_gtol_too_small = 8,     // gtol too small for further progress
  lm_out_of_memory = 9,      // working storage could not be allocated
  lm_bad_input = 10,         // improper parameters (for example fewer residuals than parameters)
  lm_user_break = 11,        // the evaluation function asked to stop
};

// Default control record for double precision: tolerances of 30 × the machine epsilon,
// step bound 100, call limit 100, scaled diagonal, no printing.
extern const lm_control_struct lm_control_double;

// Evaluation function: fills fvec[0 .. m_dat − 1] with the residuals at par; setting
// *userbreak non-zero stops the minimisation.
using lm_evaluate_fn = void (*)(const double* par, int m_dat, const void* data, double* fvec,
                                int* userbreak);
// Printout function, called after each evaluation when control->printflags is non-zero.
using lm_printout_fn = void (*)(int n_par, const double* par, int m_dat, const void* data,
                                const double* fvec, int printflags, int iflag, int iter, int nfev);

// Standard printout: the evaluation count, the parameters and the residual norm on stdout.
void lm_printout_std(int n_par, const double* par, int m_dat, const void* data,
                     const double* fvec, int printflags, int iflag, int iter, int nfev);

// Minimises the sum of squares of the m_dat residuals over the n_par parameters, starting
// from par and leaving the result there. status receives the outcome; it never throws.
void lmmin(int n_par, double* par, int m_dat, const void* data, lm_evaluate_fn evaluate,
           const lm_control_struct* control, lm_status_struct* status, lm_printout_fn printout);

}  // namespace vt
