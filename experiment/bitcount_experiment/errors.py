"""The errors a command says on one line and exits 2 for, shared by the
modules that find them (the options, the output folder) without either
importing the other."""


class UsageError(Exception):
    """A bad option or an unusable bitcount: exit status 2."""
