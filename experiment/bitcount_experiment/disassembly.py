class DisassemblyError(Exception):
    pass
def compiler_label(exe): return "stub"
def function_instructions(exe, name="string_bit_count", objdump="objdump"): return []
