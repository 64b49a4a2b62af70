"""One figure of a benchmark as a line scripts/bench gathers into its table (see bench_figure.h):
KIVO_FIGURE {"metric", "ours", "reference", "unit", "ratio", "goal", "met", "method"}."""

import json
import math
import sys


def _number(value):
    if value is None or (isinstance(value, float) and not math.isfinite(value)):
        return None
    return round(float(value), 6)


def print_figure(metric, ours, reference, unit, ratio, goal, met, method):
    """`ratio` reads the way `goal` does; goal "" (and met None) for a figure without a goal."""
    line = {"metric": metric, "ours": _number(ours), "reference": _number(reference),
            "unit": unit, "ratio": _number(ratio), "goal": goal,
            "met": None if not goal else bool(met), "method": method}
    print("KIVO_FIGURE " + json.dumps(line), flush=True)
    sys.stdout.flush()
