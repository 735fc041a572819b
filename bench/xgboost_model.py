#!/usr/bin/python3
"""A larger XGBoost model than those of scripts/producers-corpus, for timing the readers on.

    xgboost_model.py [--trees N] OUT_DIR

Trains a regression model of N trees (default 500) of depth 7 on seeded data and saves it with
XGBoost's own writers as OUT_DIR/xgboost_large.ubj and OUT_DIR/xgboost_large.json. With the
default, that is about 3 MB of UBJSON: every length and count an int64, the trees as typed arrays of
float32, int32 and uint8. One thread and a fixed seed give the same bytes on every run. Without the
xgboost module this says so, writes nothing and succeeds, as scripts/producers-corpus does.
"""

import argparse
import os
import sys

NAME = "xgboost_large"


def main():
    parser = argparse.ArgumentParser(description="a larger XGBoost model, saved as UBJSON and JSON")
    parser.add_argument("--trees", type=int, default=500)
    parser.add_argument("out_dir")
    arguments = parser.parse_args()
    if arguments.trees < 1:
        parser.error("--trees must be at least 1")
    try:
        import numpy
        import xgboost
    except ImportError:
        print("xgboost_model.py: xgboost is not available to %s: no model written"
              % sys.executable, file=sys.stderr)
        return 0
    random = numpy.random.RandomState(20261221)
    rows, columns = 4000, 16
    features = random.normal(size=(rows, columns))
    # A target that deep trees keep splitting on, so that each tree is close to full.
    target = (2.0 * features[:, 0] + numpy.sin(3.0 * features[:, 1]) +
              features[:, 2] * features[:, 3] + random.normal(scale=0.3, size=rows))
    parameters = {"objective": "reg:squarederror", "max_depth": 7, "eta": 0.05, "seed": 1,
                  "nthread": 1, "tree_method": "hist", "verbosity": 0}
    booster = xgboost.train(parameters, xgboost.DMatrix(features, label=target),
                            num_boost_round=arguments.trees)
    os.makedirs(arguments.out_dir, exist_ok=True)
    # save_model picks the format from the suffix.
    for suffix in ("ubj", "json"):
        booster.save_model(os.path.join(arguments.out_dir, "%s.%s" % (NAME, suffix)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
