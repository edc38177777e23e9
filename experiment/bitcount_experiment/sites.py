def map_sites(i): return {}
def loop_form(s): return "unknown"
