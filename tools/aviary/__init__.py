"""aviary's campaign, report and export commands (Python standard library for campaigns)."""
