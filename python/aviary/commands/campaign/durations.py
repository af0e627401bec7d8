"""Durations as the campaign's messages print them: 0m07s, 12m00s, 1h00m00s (whole seconds,
rounded down; hours, however many, as the largest unit)."""


def duration_text(seconds):
    seconds = int(seconds)
    hours, rest = divmod(seconds, 3600)
    if hours:
        return f"{hours}h{rest // 60:02d}m{rest % 60:02d}s"
    return f"{rest // 60}m{rest % 60:02d}s"
