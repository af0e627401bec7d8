"""What the campaign needs to know of the three programs: log files and keywords."""

COMMON_LOG = ["pop", "popcf", "pbest", "pbestcf", "gbest", "gbestcf", "fevals"]

PROGRAMS = {
    "osprey": {
        "log_file": "output_ARPSO.txt",
        "options": ["c1", "c2", "ws", "we", "vm", "dl", "dh"],
        "log": COMMON_LOG + ["dir", "diversity"],
    },
    "kestrel": {
        "log_file": "output_HPSO.txt",
        "options": ["k", "st", "ts", "c1_TVAC_s", "c1_TVAC_e", "c2_TVAC_s", "c2_TVAC_e",
                    "c1_TVIW", "c2_TVIW", "c1_cPSO", "c2_cPSO", "c1_sPSO", "c2_sPSO",
                    "cr_QSO", "p_modBB", "ps_modBB", "pe_modBB", "ws", "we", "vm"],
        "log": COMMON_LOG + ["poptresholds", "succescounter", "popbehaviors"],
    },
    "heron": {
        "log_file": "output_OLPSO.txt",
        "options": ["c1", "ws", "we", "vm", "g"],
        "log": COMMON_LOG + ["matrixl", "gvector", "stagnation"],
    },
}

DIMENSIONS = (10, 30, 50, 100)
TESTS = range(1, 16)
