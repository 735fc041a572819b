#!/usr/bin/python3
"""XGBoost models saved as UBJSON, for timing the readers on what XGBoost users load.

    xgboost_model.py [--trees N] [--set large|packed] OUT_DIR

`large` (the default) trains a regression model of N trees (default 500) of depth 7 and saves
it with XGBoost's own writers as OUT_DIR/xgboost_large.ubj and OUT_DIR/xgboost_large.json:
about 3 MB of UBJSON with the default. `packed` trains a regression of N trees of depth 8 and a
three-class model of N / 5 rounds (three trees each) of depth 6, saved as
OUT_DIR/xgboost_depth8.ubj and OUT_DIR/xgboost_classes.ubj. Every length and count is an
int64, the trees typed arrays of float32, int32, int64 and uint8. One thread and fixed seeds
give the same bytes on every run. Without the xgboost module this says so, writes nothing and
succeeds, as scripts/producers-corpus does.
"""

import argparse
import os
import sys


def features_and_target(numpy, seed, rows, columns=16):
    random = numpy.random.RandomState(seed)
    features = random.normal(size=(rows, columns))
    # A target that deep trees keep splitting on, so that each tree is close to full.
    target = (2.0 * features[:, 0] + numpy.sin(3.0 * features[:, 1]) +
              features[:, 2] * features[:, 3] + random.normal(scale=0.3, size=rows))
    return features, target


def models_of(numpy, which, trees):
    """(name, parameters, features, labels, rounds, suffixes) of each model of the set."""
    common = {"eta": 0.05, "seed": 1, "nthread": 1, "tree_method": "hist", "verbosity": 0}
    if which == "large":
        features, target = features_and_target(numpy, 20261221, 4000)
        return [("xgboost_large", dict(common, objective="reg:squarederror", max_depth=7),
                 features, target, trees, ("ubj", "json"))]
    features, target = features_and_target(numpy, 20270104, 8000)
    classes = numpy.digitize(features[:, 0] + features[:, 1] * features[:, 2], [-0.5, 0.5])
    return [
        ("xgboost_depth8", dict(common, objective="reg:squarederror", max_depth=8), features,
         target, trees, ("ubj",)),
        ("xgboost_classes", dict(common, objective="multi:softprob", num_class=3, max_depth=6),
         features, classes, trees // 5, ("ubj",)),
    ]


def main():
    parser = argparse.ArgumentParser(description="XGBoost models, saved as UBJSON")
    parser.add_argument("--trees", type=int, default=500)
    parser.add_argument("--set", choices=("large", "packed"), default="large")
    parser.add_argument("out_dir")
    arguments = parser.parse_args()
    if arguments.trees < (5 if arguments.set == "packed" else 1):
        parser.error("--trees must be at least %d" % (5 if arguments.set == "packed" else 1))
    try:
        import numpy
        import xgboost
    except ImportError:
        print("xgboost_model.py: xgboost is not available to %s: no model written"
              % sys.executable, file=sys.stderr)
        return 0
    os.makedirs(arguments.out_dir, exist_ok=True)
    for name, parameters, features, labels, rounds, suffixes in models_of(
            numpy, arguments.set, arguments.trees):
        booster = xgboost.train(parameters, xgboost.DMatrix(features, label=labels),
                                num_boost_round=rounds)
        # save_model picks the format from the suffix.
        for suffix in suffixes:
            booster.save_model(os.path.join(arguments.out_dir, "%s.%s" % (name, suffix)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
