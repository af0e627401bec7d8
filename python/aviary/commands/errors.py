"""The one base of every error the aviary commands raise."""


class AviaryError(Exception):
    """An error of an aviary command; the message says what and why."""
