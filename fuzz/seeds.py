#!/usr/bin/env python3
"""Writes the seed calls of corpus/<module>/ in the byte encoding that
call.cpp decodes: the worked examples, the degenerate sizes and values, and
a few calls every module must reject. Run it again after a change of that
encoding; fuzzing adds its own findings beside these."""
import math
import os
import struct

EDGE = {0.0: 0, 1.0: 2, -1.0: 3, 0.5: 4, 2.0: 5, 1e-8: 6, 1e-10: 7,
        'nan': 8, 'inf': 10, '-inf': 11, 'max': 12, 'min': 14,
        'denorm': 16, 1e300: 17, 2147483648.0: 21}
KINDS = {'double': 0, 'complex': 6, 'single': 7, 'int32': 8, 'logical': 9,
         'char': 10}


def value(v):
    """One element: an edge value, a grid value (multiples of 1/8 in
    -11 .. 10.875) or the 64 bits of any other double."""
    if isinstance(v, str) or v in EDGE:
        if isinstance(v, float) and v == 0.0 and math.copysign(1, v) < 0:
            return bytes([1])
        return bytes([EDGE[v]])
    if v * 8 == int(v * 8) and -11 <= v < 11:
        return bytes([152 + int(v * 8)])
    return bytes([255]) + struct.pack('>d', v)


def size(n):
    """A small size: below 7 as it is, up to 15 through the wider range."""
    assert 0 <= n <= 15
    return n if n < 7 else 224 + (n + 16)


def matrix(rows, cols, elements=None, kind='double'):
    elements = elements if elements is not None else [0.0] * (rows * cols)
    assert len(elements) == rows * cols
    return (bytes([KINDS[kind], size(rows), size(cols)]) +
            b''.join(map(value, elements)))


def scalar(v, kind='double'):
    return matrix(1, 1, [v], kind)


def sparse(rows, cols):
    return bytes([11, size(rows), size(cols), 1]) + value(1.0)


LARGE = {1: 0, 2: 1, 3: 2, 7: 3, 46341: 4, 65536: 5, 1 << 20: 6,
         2147483647: 7}


def huge(rows, cols):
    """Declared rows x cols (product past 2^31 - 1), 256 elements held."""
    return bytes([12, 0, 0, LARGE[rows], LARGE[cols]]) + value(1.0) * 256


def empty_huge(zero_dim, other):
    return bytes([14, 0, 0, zero_dim, LARGE[other]])


INDEX = {'automatic': 0, 'always': 1, 'never': 2}


def call(nlhs, *inputs, failing=0, baseline=0, index='automatic'):
    header = bytes([len(inputs), nlhs, 207 + failing if failing else 0,
                    baseline | INDEX[index] << 1])
    return header + b''.join(inputs)


X1, Y2 = matrix(1, 1, [0.0]), matrix(2, 1, [0.0, 1.0])
POINTS_X = matrix(4, 2, [0.0, 1.0, 2.0, -1.5, 0.5, 0.25, -3.0, 1.0])
POINTS_Y = matrix(3, 2, [0.0, 2.0, -1.0, 0.5, 0.0, 1.0])
POSTERIOR = {
    'worked-example': call(4, X1, Y2, scalar(0.5), scalar(0.0)),
    'points': call(4, POINTS_X, POINTS_Y, scalar(1.0), scalar(0.1)),
    'points-baseline-simd': call(4, POINTS_X, POINTS_Y, scalar(1.0),
                                 scalar(0.1), baseline=1),
    'no-data-points': call(4, matrix(0, 2), POINTS_Y, scalar(1.0), scalar(0.1)),
    'no-model-points': call(4, POINTS_X, matrix(0, 2), scalar(1.0), scalar(0.1)),
    'no-coordinates': call(4, matrix(4, 0), matrix(3, 0), scalar(1.0),
                           scalar(0.1)),
    'outlier-weight-one': call(4, POINTS_X, POINTS_Y, scalar(1.0), scalar(1.0)),
    'variance-zero': call(4, POINTS_X, POINTS_Y, scalar(0.0), scalar(0.0)),
    'nan-and-infinite-values': call(
        4, matrix(2, 2, ['nan', 'inf', '-inf', 1e300]), POINTS_Y,
        scalar('denorm'), scalar('nan')),
    'too-few-inputs': call(1, X1, Y2),
    'y-with-too-few-columns': call(4, POINTS_X, matrix(3, 1), scalar(1.0),
                                   scalar(0.1)),
    'single-variance': call(4, X1, Y2, scalar(0.5, 'single'), scalar(0.0)),
    'complex-points': call(4, matrix(1, 1, [0.0], 'complex'), Y2, scalar(0.5),
                           scalar(0.0)),
    'sparse-points': call(4, sparse(2, 2), Y2, scalar(0.5), scalar(0.0)),
    'huge-x': call(4, huge(65536, 65536), Y2, scalar(0.5), scalar(0.0)),
    'huge-y': call(4, matrix(1, 2), huge(2147483647, 2), scalar(0.5),
                   scalar(0.0)),
    'huge-variance': call(4, X1, Y2, huge(46341, 46341), scalar(0.0)),
    'empty-with-2147483647-columns': call(
        4, empty_huge(0, 2147483647), empty_huge(0, 2147483647), scalar(1.0),
        scalar(0.0)),
    'empty-model-with-2147483647-points': call(
        4, empty_huge(1, 2147483647), matrix(0, 0), scalar(1.0), scalar(0.0)),
    'scratch-refused': call(4, POINTS_X, POINTS_Y, scalar(1.0), scalar(0.1),
                            failing=1),
    'no-output-slots': call(0, POINTS_X, POINTS_Y, scalar(1.0), scalar(0.1)),
    'points-indexed': call(4, POINTS_X, POINTS_Y, scalar(0.01), scalar(0.1),
                           index='always'),
    'far-points-indexed': call(4, matrix(2, 1, [0.0, 9.0]), Y2, scalar(0.01),
                               scalar(0.0), index='always'),
    'nan-and-infinite-indexed': call(
        4, matrix(2, 2, ['nan', 'inf', 1e300, 0.5]), POINTS_Y, scalar(0.01),
        scalar(0.1), index='always'),
    'points-plain': call(4, POINTS_X, POINTS_Y, scalar(0.01), scalar(0.1),
                         index='never'),
}
CUT_OFF = {
    'worked-example': call(4, X1, Y2, scalar(0.5), scalar(0.0), scalar(0.5)),
    'cut-off-zero': call(4, POINTS_X, POINTS_Y, scalar(1.0), scalar(0.1),
                         scalar(0.0)),
    'cut-off-above-one': call(4, POINTS_X, POINTS_Y, scalar(1.0), scalar(0.1),
                              scalar(2.0)),
    'cut-off-missing': call(4, POINTS_X, POINTS_Y, scalar(1.0), scalar(0.1)),
    'cut-off-empty': call(4, POINTS_X, POINTS_Y, scalar(1.0), scalar(0.1),
                          matrix(0, 0)),
}
MATCH = {
    'worked-example': call(1, matrix(2, 1, [0.0, 1.0]), Y2, scalar(0.5),
                           scalar(0.0)),
}
X_LINE = matrix(1, 2, [0.0, 1.0])
X_PLANE = matrix(2, 9, [1, 2, 3, 4, 5, 6, 7, 8, 9] * 2)
VELMARK = {
    'worked-example': call(2, X_LINE, matrix(0, 0), scalar(1.0), scalar(10.0),
                           scalar(1.0), scalar(2.0)),
    'defaults': call(2, X_PLANE),
    'weights': call(2, X_PLANE, matrix(1, 9, [1, -1, 0.5, 2, 0, 1, 1, 3, 1]),
                    scalar(0.5)),
    'k-equal-to-nx': call(2, X_PLANE, matrix(0, 0), scalar(1.0), scalar(10.0),
                          scalar(9.0), scalar(3.0)),
    'k-above-nx': call(2, X_PLANE, matrix(0, 0), scalar(1.0), scalar(10.0),
                       scalar(10.0)),
    'k-nan': call(2, X_PLANE, matrix(0, 0), scalar(1.0), scalar(10.0),
                  scalar('nan')),
    'order-one': call(2, X_PLANE, matrix(0, 0), scalar(1.0), scalar(10.0),
                      scalar(2.0), scalar(1.0)),
    'order-past-int-range': call(2, X_PLANE, matrix(0, 0), scalar(1.0),
                                 scalar(10.0), scalar(2.0),
                                 scalar(2147483648.0)),
    'sigma-zero': call(2, X_PLANE, matrix(0, 0), scalar(0.0)),
    'int32-order': call(2, X_PLANE, matrix(0, 0), scalar(1.0), scalar(10.0),
                        scalar(2.0, 'int32'), scalar(3.0, 'int32')),
    'char-sigma': call(2, X_PLANE, matrix(0, 0), scalar(1.0, 'char')),
    'too-few-weights': call(2, X_PLANE, matrix(1, 3, [1, 1, 1])),
    'huge-weights': call(2, X_PLANE, huge(46341, 46341)),
    'huge-x': call(2, huge(2147483647, 2)),
    'one-point': call(2, matrix(2, 1, [0.0, 1.0])),
    'no-input': call(2),
    'scratch-refused': call(2, X_PLANE, failing=3),
    'clusters-swept': call(2, X_PLANE, matrix(0, 0), scalar(1.0), scalar(10.0),
                           scalar(6.0), scalar(3.0), index='always'),
    'clusters-plain': call(2, X_PLANE, matrix(0, 0), scalar(1.0), scalar(10.0),
                           scalar(6.0), scalar(3.0), index='never'),
}
Y_TARGETS = matrix(1, 3, [0.0, 0.5, 5.0])
XC = matrix(1, 1, [0.5])
A_K = matrix(2, 1, [2 * math.exp(-0.25), 0.0])
VELQUERY = {
    'worked-example': call(1, Y_TARGETS, XC, A_K, scalar(1.0), scalar(10.0)),
    'defaults': call(1, Y_TARGETS, XC, A_K),
    'no-centres': call(1, Y_TARGETS, matrix(1, 0), matrix(2, 0)),
    'xc-rows-differ': call(1, Y_TARGETS, matrix(2, 1), A_K),
    'a-k-columns-differ': call(1, Y_TARGETS, XC, matrix(2, 2)),
    'pd-no-term-count': call(1, matrix(2, 2), matrix(2, 1), matrix(4, 1)),
    'cut-off-nan': call(1, Y_TARGETS, XC, A_K, scalar(1.0), scalar('nan')),
    'sigma-zero': call(1, Y_TARGETS, XC, A_K, scalar(0.0)),
    'too-few-inputs': call(1, Y_TARGETS, XC),
    'huge-targets': call(1, huge(2147483647, 7), empty_huge(1, 2147483647),
                         matrix(2, 0)),
    'huge-model': call(1, matrix(1, 1), matrix(1, 2, [0.0, 1.0]),
                       huge(2147483647, 2)),
    'empty-model-of-huge-order': call(1, matrix(1, 0), matrix(1, 0),
                                      empty_huge(1, 2147483647)),
    'scratch-refused': call(1, Y_TARGETS, XC, A_K, failing=2),
    'near-centres': call(1, Y_TARGETS, matrix(1, 2, [0.5, 'nan']),
                         matrix(2, 2, [1.0, 0.5, 2.0, 0.0]), scalar(0.1),
                         scalar(1.0), index='always'),
    'far-centres': call(1, Y_TARGETS, matrix(1, 2, [40.0, 'inf']),
                        matrix(2, 2, [1.0, 0.5, 2.0, 0.0]), scalar(0.1),
                        scalar(1.0), index='always'),
}

SEEDS = {'tolmpost': POSTERIOR, 'tolmtrim': {**POSTERIOR, **CUT_OFF},
         'tolmpair': {**POSTERIOR, **MATCH}, 'velmark': VELMARK,
         'velquery': VELQUERY}

if __name__ == '__main__':
    here = os.path.dirname(os.path.abspath(__file__))
    for module, seeds in SEEDS.items():
        folder = os.path.join(here, 'corpus', module)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
