"""Reads what movie_fixture prints and answers one question about it.

  movie_check.py png <fixture json> <index> <width> <height> [turn]
      the PNG shows frame <index> at <width> x <height>; turn (0, 90, 180,
      270) is how far the picture was turned clockwise
  movie_check.py get <fixture json> <python expression over j>
      prints the value of the expression (j is the parsed JSON)
  movie_check.py true <fixture json> <python expression over j>...
      exits 1, naming the first expression that is false
"""
import json
import sys


def main():
    kind, blob = sys.argv[1], json.loads(sys.argv[2])
    if kind == "png":
        index, width, height = (int(v) for v in sys.argv[3:6])
        turn = int(sys.argv[6]) if len(sys.argv) > 6 else 0
        key = "index" if turn == 0 else "index%d" % turn
        got = (blob[key], blob["width"], blob["height"])
        if got != (index, width, height):
            print("expected frame %d at %dx%d, got frame %s at %sx%s" % (index, width, height, *got))
            return 1
        return 0
    if kind == "get":
        j = blob  # noqa: F841 (named for the expression)
        print(json.dumps(eval(sys.argv[3])))
        return 0
    if kind == "true":
        j = blob  # noqa: F841
        for expression in sys.argv[3:]:
            try:
                ok = eval(expression)
            except Exception as e:  # a missing key is a failed check, not a crash
                ok, expression = False, "%s (%s)" % (expression, e)
            if not ok:
                print("not true: " + expression)
                return 1
        return 0
    return 2


sys.exit(main())
