/* The stand-in host: our own small implementation of the host libraries
 * (libmx, libmex, libmat) that the MATLAB-ABI modules link against, plus the
 * calls the tests use to make arrays of every kind, load a module and call
 * its mexFunction as the host would.
 *
 * Host behaviour reproduced on purpose:
 *  - mexErrMsgTxt / mexErrMsgIdAndTxt never return: they longjmp out of the
 *    module, the harshest unwinding a module can meet;
 *  - mxMalloc blocks and arrays still held when an error ends a call are
 *    reclaimed; after a normal return the blocks and temporary arrays the
 *    module left behind are counted (and reclaimed);
 *  - new matrices are zero-filled;
 *  - the output array has exactly max(nlhs, 1) slots; writes past it are
 *    caught by guard slots and reported;
 *  - mxMalloc that cannot be served raises the host's out-of-memory error
 *    (and can be made to fail on purpose, the n-th call of a call, or past
 *    a size), and so does a matrix too large to create;
 *  - mexPrintf writes to the console (standard output), and the call's
 *    result keeps what it printed.
 * And for the test-only build of the modules (GAUSSMEX_INTERRUPT_HOOK),
 * whose interrupt checks ask the host: an interrupt that can be made
 * pending at the n-th check of a call.
 */
#ifndef GAUSSMEX_STANDIN_STANDIN_H
#define GAUSSMEX_STANDIN_STANDIN_H

#include <stddef.h>

#include "../host/mexhost.h"

extern "C" {

typedef enum {
  standin_double,
  standin_single,
  standin_int8,
  standin_uint8,
  standin_int16,
  standin_uint16,
  standin_int32,
  standin_uint32,
  standin_int64,
  standin_uint64,
  standin_logical,
  standin_char,
  standin_class_count
} standin_class;

/* A new zero-filled array of the given class and dimensions (at least two). */
mxArray *standin_create(standin_class cls, int ndims, const int *dims,
                        int complex_flag);
/* A sparse double matrix with room for nnz values (all zero). */
mxArray *standin_create_sparse(int rows, int cols, int nnz);
/* An array that declares its dimensions but holds no data: any read of its
 * elements crashes, which is what tests of size limits want to prove absent. */
mxArray *standin_create_declared(standin_class cls, int ndims, const int *dims);
/* An array that declares its dimensions but holds only its first `held`
 * elements, zero-filled (and as many imaginary parts, for a complex one): a
 * huge array whose leading elements may be read, and nothing past them,
 * which a memory checker reports. */
mxArray *standin_create_partial(standin_class cls, int ndims, const int *dims,
                                size_t held, int complex_flag);
void *standin_data(mxArray *a);
void standin_destroy(mxArray *a);

/* Makes the n-th mxMalloc of the next calls fail (1 = the first); 0 never. */
void standin_fail_allocation(int nth);
/* Makes mxMalloc blocks and new matrices larger than `bytes` fail, as on a
 * host with that much memory; SIZE_MAX (the start) never. */
void standin_limit_memory(size_t bytes);
/* Makes the n-th interrupt check of the next calls find an interrupt
 * pending (1 = the first); 0 never. */
void standin_interrupt_at(int nth);
/* The interrupt check of the test-only modules: nonzero when an interrupt
 * is pending. */
int standin_interrupt_pending(void);

typedef void (*standin_entry)(int nlhs, mxArray *plhs[], int nrhs,
                              const mxArray *prhs[]);

/* dlopens a module and finds its mexFunction; on failure returns null and
 * writes the reason into error. */
standin_entry standin_load(const char *path, char *error, size_t error_size);

typedef struct {
  int ok;            /* 1: normal return; 0: the module raised an error */
  char id[128];      /* error identifier, "" for none */
  char message[1024];
  int leaked_blocks; /* mxMalloc blocks left unreleased by a normal return */
  int leaked_arrays; /* arrays created in the call and neither returned nor destroyed */
  int slot_overrun;  /* the module wrote past the max(nlhs, 1) output slots */
  int inputs_written; /* the module changed an input's elements */
  int allocations;   /* mxMalloc calls made during the call */
  int outputs_on_error; /* output slots filled when an error ended the call
                           (the host discards them: never half-delivered) */
  int blocks_on_error; /* mxMalloc blocks still held when an error ended the
                          call (the host reclaims them) */
  int arrays_on_error; /* arrays created in the call and still held, in an
                          output slot or not, when an error ended it */
  int interrupt_checks; /* interrupt checks made during the call */
  char printed[1024];   /* what the call printed (mexPrintf), as far as it fits */
} standin_result;

/* Appends text to the console of the call in progress (mexPrintf's). */
void standin_print(const char *text);

/* Calls the module as the host would. outputs receives max(nlhs, 1) slots
 * (null where the module stored nothing); the caller owns returned arrays. */
void standin_call(standin_entry entry, int nlhs, mxArray *outputs[], int nrhs,
                  const mxArray *prhs[], standin_result *result);
}

#endif
