"""What the report raises when it cannot be made."""

from ..errors import AviaryError


class ReportError(AviaryError):
    """A report that cannot be made: the message says why."""
