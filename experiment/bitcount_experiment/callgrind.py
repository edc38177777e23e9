class SimulationUnavailable(Exception):
    pass
def simulate(cmd, out, valgrind="valgrind"): raise SimulationUnavailable("stub")
def read_branch_costs(p): return {}
def site_counts(e, p, s): return []
