/* The benchmark suite as a C library (libaviary-suite.so): open a handle on one (test, D) with
 * the data of a directory, evaluate points in batches, close it. Every error of the suite comes
 * back as a code and the suite's own message text; nothing in the library ends the process or
 * prints. A handle owns its data and work vectors: separate handles may be used from separate
 * threads at once; one handle must not be used by two threads at once. The values are those
 * of the programs' testFunc, bit for bit: f_T(x) + 100*T. */
#ifndef AVIARY_SUITE_H
#define AVIARY_SUITE_H

#ifdef __cplusplus
extern "C" {
#endif

enum aviary_suite_code {
    AVIARY_SUITE_OK = 0,
    AVIARY_SUITE_TEST_OUT_OF_RANGE = 1, /* a test number outside 1..15 */
    AVIARY_SUITE_NOT_FOR_D2 = 2,        /* tests 6, 7, 8, 10 and 13 at D = 2 */
    AVIARY_SUITE_BAD_DIMENSION = 3,     /* D other than 2, 10, 30, 50, 100 */
    AVIARY_SUITE_CANNOT_OPEN = 4,       /* a data file that cannot be opened */
    AVIARY_SUITE_INVALID_DATA = 5,      /* a data file that ends early or holds bad numbers */
    AVIARY_SUITE_NO_MEMORY = 6,
    AVIARY_SUITE_BAD_ARGUMENT = 7 /* a null pointer or a negative count given to the library */
};

#define AVIARY_SUITE_TEXT_SIZE 8192

typedef struct aviary_suite_error {
    int code; /* an aviary_suite_code */
    /* The suite's message exactly as the programs print it, newlines included (cut to fit). */
    char message[AVIARY_SUITE_TEXT_SIZE];
    /* For data-file errors, the line the programs add on standard error: the file's absolute
     * path, what is wrong with it and the fix; empty otherwise. */
    char detail[AVIARY_SUITE_TEXT_SIZE];
} aviary_suite_error;

typedef struct aviary_suite aviary_suite;

/* Opens test 1..15 at dimension D with the data files of data_dir (the directory that holds
 * M_T_DD.txt, shift_data_T.txt, ...; NULL or "" means "input_data" of the working directory).
 * The data is read here, once. Returns NULL on an error and fills *error when it is not NULL;
 * error->code is AVIARY_SUITE_OK after a success. */
aviary_suite* aviary_suite_open(const char* data_dir, int test, int dimension,
                                aviary_suite_error* error);

/* Evaluates n points, x row-major n x D, into f[0..n-1]; each counts one evaluation. Returns an
 * aviary_suite_code (AVIARY_SUITE_BAD_ARGUMENT for a null pointer or n < 0). */
int aviary_suite_evaluate(aviary_suite* suite, const double* x, long long n, double* f);

/* Evaluations made through this handle since it was opened or last reset. */
long long aviary_suite_evaluations(const aviary_suite* suite);
void aviary_suite_reset_evaluations(aviary_suite* suite);

int aviary_suite_test(const aviary_suite* suite);
int aviary_suite_dimension(const aviary_suite* suite);
/* The optimum's value, the bias 100*T that every fitness carries. */
double aviary_suite_bias(const aviary_suite* suite);

void aviary_suite_close(aviary_suite* suite);

/* The library's description, one JSON object: its format version, the version, and the suite
 * as the programs describe it (tests, dimensions, the pairs refused, the data files each test
 * reads with their counts of numbers, these codes by name and the text size). It lives as long
 * as the library; NULL only when it could not be made (no memory). */
const char* aviary_suite_describe(void);

/* The outcome of a check of a data set: where the first refused file was found. */
typedef struct aviary_suite_data_finding {
    int code;      /* an aviary_suite_code: AVIARY_SUITE_OK when every file is valid */
    int test;      /* the (test, D) pair whose reading found it; 0 when every file is valid */
    int dimension;
    /* The line of the file where reading stopped (at its end, its last line); 0 when the file
     * could not be opened or no file is at fault. */
    long long line;
    char file[AVIARY_SUITE_TEXT_SIZE]; /* the file as opened; empty when no file is at fault */
    /* What is wrong with the file, as the programs' line on standard error says it. */
    char reason[AVIARY_SUITE_TEXT_SIZE];
    /* The suite's message exactly as the programs print it; empty when every file is valid. */
    char message[AVIARY_SUITE_TEXT_SIZE];
} aviary_suite_data_finding;

/* Reads every data file of data_dir (as for aviary_suite_open) that the given tests read at the
 * given dimensions, with the programs' reader and in their order, test after test, and stops at
 * the first one they would refuse. tests NULL means 1..15 and dimensions NULL means 2, 10, 30,
 * 50, 100 (the counts are then ignored); a hybrid test at D = 2, which has no data, is passed
 * over. Returns the finding's code (AVIARY_SUITE_BAD_ARGUMENT for a negative count) and fills
 * *finding when it is not NULL. Nothing is kept: the check allocates only while it runs. */
int aviary_suite_check_data(const char* data_dir, const int* tests, int test_count,
                            const int* dimensions, int dimension_count,
                            aviary_suite_data_finding* finding);

#ifdef __cplusplus
}
#endif

#endif
