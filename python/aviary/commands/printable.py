"""Text from outside (a program's console, a lock file's note) made safe to print."""


def escaped(text):
    """The text with every character that a terminal would act on (escape sequences, other
    control characters) written as its Python escape, so that printing it can neither move
    the cursor nor change the terminal."""
    return "".join(c if c.isprintable() or c == "\t" else c.encode("unicode_escape").decode()
                   for c in text)
