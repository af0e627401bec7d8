"""The fifteen test functions by name, for tables and figure titles."""

# Tests 1..5 are shifted and rotated basic functions; 6..8 hybrids of 3, 4 and 5 of them;
# 9..15 compositions of 3 to 10 components.
NAMES = {
    1: "High Conditioned Elliptic",
    2: "Bent Cigar",
    3: "Ackley",
    4: "Rastrigin",
    5: "Modified Schwefel",
    6: "Hybrid Function 1 (N = 3)",
    7: "Hybrid Function 2 (N = 4)",
    8: "Hybrid Function 3 (N = 5)",
    9: "Composition Function 1 (N = 3)",
    10: "Composition Function 2 (N = 3)",
    11: "Composition Function 3 (N = 5)",
    12: "Composition Function 4 (N = 5)",
    13: "Composition Function 5 (N = 5)",
    14: "Composition Function 6 (N = 7)",
    15: "Composition Function 7 (N = 10)",
}


def label(test):
    """"f4 Rastrigin": the test number and the function's name."""
    return f"f{test} {NAMES[test]}"
