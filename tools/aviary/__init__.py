"""aviary: the suite and the log for Python optimisers (aviary.Suite, aviary.Log,
aviary.arguments), and the campaign, report and export commands of ./aviary.

The names below are loaded on first use, so the commands never load the suite library or
numpy, and `import aviary` works wherever the package does (only aviary.Suite needs the
built library).
"""

_EXPORTS = {"Suite": "suite", "SuiteError": "suite", "Log": "logwriter",
            "arguments": "contract", "Arguments": "contract"}

__all__ = list(_EXPORTS)


def __getattr__(name):
    if name in _EXPORTS:
        import importlib
        return getattr(importlib.import_module(f"{__name__}.{_EXPORTS[name]}"), name)
    raise AttributeError(f"module 'aviary' has no attribute {name!r}")
