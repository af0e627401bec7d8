"""What the campaign needs to know of the three programs: log files, options and keywords."""

COMMON_LOG = ["pop", "popcf", "pbest", "pbestcf", "gbest", "gbestcf", "fevals"]

INT32 = (-2**31, 2**31 - 1)

# Option kinds: REAL options refuse only NaN (infinities are taken); integer options are
# truncated by the programs, refused when NaN or outside their range (a tuple of bounds).
REAL = "real"

PROGRAMS = {
    "osprey": {
        "log_file": "output_ARPSO.txt",
        "options": {name: REAL for name in ["c1", "c2", "ws", "we", "vm", "dl", "dh"]},
        "log": COMMON_LOG + ["dir", "diversity"],
    },
    "kestrel": {
        "log_file": "output_HPSO.txt",
        "options": {"k": (1, INT32[1]), "st": INT32, "ts": (1, 6),
                    **{name: REAL for name in [
                        "c1_TVAC_s", "c1_TVAC_e", "c2_TVAC_s", "c2_TVAC_e", "c1_TVIW",
                        "c2_TVIW", "c1_cPSO", "c2_cPSO", "c1_sPSO", "c2_sPSO", "cr_QSO",
                        "p_modBB", "ps_modBB", "pe_modBB", "ws", "we", "vm"]}},
        "log": COMMON_LOG + ["poptresholds", "succescounter", "popbehaviors"],
    },
    "heron": {
        "log_file": "output_OLPSO.txt",
        "options": {"c1": REAL, "ws": REAL, "we": REAL, "vm": REAL, "g": INT32},
        "log": COMMON_LOG + ["matrixl", "gvector", "stagnation"],
    },
}

DIMENSIONS = (10, 30, 50, 100)
TESTS = range(1, 16)

# The evaluation budget option of all three programs.
BUDGET_KEYWORD = "maxfevals"

# The random source's seed option of all three programs.
SEED_KEYWORD = "seed"


def matrix_rows(dimension):
    """M, the rows of heron's orthogonal array: the least power of two above D."""
    rows = 1
    while rows < dimension + 1:
        rows *= 2
    return rows


def initial_evaluations(program, population, dimension):
    """Evaluations of one run's initialisation: N, and for heron N·(M + 2), since each
    particle's first guidance vector is built with M + 1 evaluations."""
    if program == "heron":
        return population * (matrix_rows(dimension) + 2)
    return population


def components(test):
    """k, the component functions of test T (and its shift vectors, matrices, shuffles)."""
    return 1 if test <= 8 else 3 if test <= 10 else 5 if test <= 13 else 7 if test == 14 else 10


def data_files(test, dimension):
    """The files of input_data/ that test T reads at dimension D, each with the count of
    numbers it reads from it: rotation matrices and shift vectors, the component biases of
    a composition (T 9..15) and the permutations of a function with hybrid parts (T 6, 7,
    8, 10, 13)."""
    k = components(test)
    files = [(f"M_{test}_D{dimension}.txt", dimension * dimension * k)]
    if k > 1:
        files.append((f"bias_{test}.txt", k))
    files.append((f"shift_data_{test}.txt", dimension * k))
    if test in (6, 7, 8, 10, 13):
        files.append((f"shuffle_data_{test}_D{dimension}.txt", dimension * k))
    return files
