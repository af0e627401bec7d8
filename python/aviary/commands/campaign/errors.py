"""What every module of a campaign raises, and the check of the text it puts into job lists
and scripts: below the campaign file's reader and the programs of one's own, which both use
them."""

import re

from ..errors import AviaryError


class CampaignError(AviaryError):
    """A campaign that cannot go on: the message says why; exit status 2."""


# Paths and command words go into job lists and scripts one line per job, and into #SBATCH
# lines: a newline or another control character there would start a new line of shell.
_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")


def plain_text(text: str, what: str) -> str:
    """`text` when it holds no control character, else an error naming `what`."""
    found = _CONTROL.search(text)
    if found:
        raise CampaignError(f"{what}: {text!r} holds the control character "
                            f"{found.group()!r}, which no path or command word of a campaign "
                            "may hold (it would break the job lists and scripts)")
    return text
