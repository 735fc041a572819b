#!/usr/bin/python3
"""The XGBoost models that the packed-array benchmark reads: what XGBoost users load.

    packed_models.py [--trees N] OUT_DIR

Trains, on seeded data with one thread, a regression model of N trees (default 500) of depth 8
and a three-class model of N / 5 rounds (three trees each) of depth 6, and saves them with
XGBoost's own writer as OUT_DIR/xgboost_depth8.ubj and OUT_DIR/xgboost_classes.ubj: objects of
typed arrays of float32, int32, int64 and uint8, every length and count an int64. Without the
xgboost module this says so, writes nothing and succeeds.
"""

import argparse
import os
import sys


def main():
    parser = argparse.ArgumentParser(description="XGBoost models saved as UBJSON")
    parser.add_argument("--trees", type=int, default=500)
    parser.add_argument("out_dir")
    arguments = parser.parse_args()
    if arguments.trees < 5:
        parser.error("--trees must be at least 5")
    try:
        import numpy
        import xgboost
    except ImportError:
        print("packed_models.py: xgboost is not available to %s: no models written"
              % sys.executable, file=sys.stderr)
        return 0
    random = numpy.random.RandomState(20270104)
    rows, columns = 8000, 16
    features = random.normal(size=(rows, columns))
    # Targets that deep trees keep splitting on, so that each tree is close to full.
    target = (2.0 * features[:, 0] + numpy.sin(3.0 * features[:, 1]) +
              features[:, 2] * features[:, 3] + random.normal(scale=0.3, size=rows))
    classes = numpy.digitize(features[:, 0] + features[:, 1] * features[:, 2], [-0.5, 0.5])
    common = {"eta": 0.05, "seed": 1, "nthread": 1, "tree_method": "hist", "verbosity": 0}
    models = [
        ("xgboost_depth8", dict(common, objective="reg:squarederror", max_depth=8), target,
         arguments.trees),
        ("xgboost_classes", dict(common, objective="multi:softprob", num_class=3, max_depth=6),
         classes, arguments.trees // 5),
    ]
    os.makedirs(arguments.out_dir, exist_ok=True)
    for name, parameters, labels, rounds in models:
        booster = xgboost.train(parameters, xgboost.DMatrix(features, label=labels),
                                num_boost_round=rounds)
        booster.save_model(os.path.join(arguments.out_dir, name + ".ubj"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
