"""Hostile input from Python: files and arguments that once made the analysis
work without end, read what is not a file, print infinities or lose the
message, each one row of a table; and what must hold besides: negative
counts kept, numbers read in any locale, Ctrl-C ending identify() between
its stages, results that pickle and come back from worker processes."""

import concurrent.futures
import locale
import multiprocessing
import os
import pickle
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import pytest

import velmarin

FE = "nist_fe_20kv.msa"


@pytest.fixture(scope="module")
def fe_path(source_dir):
    return source_dir / "tests" / "fixtures" / "spectra" / FE


@pytest.fixture(scope="module")
def fe_text(fe_path):
    return fe_path.read_text(encoding="ascii")


def with_header(text, keyword, value):
    """TEXT with KEYWORD's value replaced, or the keyword added before #SPECTRUM."""
    line = f"#{keyword:<11} : {value}"
    pattern = re.compile(rf"^#{keyword}\s*:.*$", re.M)
    return pattern.sub(line, text, count=1) if pattern.search(text) else text.replace("#SPECTRUM", line + "\n#SPECTRUM", 1)


def with_counts(text, counts):
    """TEXT with channels' values replaced: {channel: text}."""
    head, data = text.split("#SPECTRUM", 1)
    lines = data.split("\n")
    for channel, value in counts.items():
        lines[1 + channel] = value + ","
    return head + "#SPECTRUM" + "\n".join(lines)


def emsa(n, per_channel):
    return (f"#FORMAT : EMSA\n#VERSION : 1.0\n#NPOINTS : {n}\n#NCOLUMNS : 1\n#XPERCHAN : {per_channel}\n"
            "#OFFSET : 0\n#BEAMKV : 20\n#SPECTRUM :\n" + "1\n" * n)


# Files read with read_msa: (what, the contents from the Fe spectrum's text,
# the exception, a fragment of its message).
FILES = [
    ("0.001 eV channels: work without end", lambda t: emsa(65536, 0.001), ValueError,
     "line 5: #XPERCHAN: the channel width 0.001 eV is below the 0.5 eV accepted"),
    ("counts of 1e308", lambda t: with_counts(t, {600: "1e308"}), ValueError,
     "line 635: counts 1e+308 lie beyond the 1e+12 per channel accepted"),
    ("one channel of 1e50", lambda t: with_counts(t, {640: "1e50"}), ValueError, "beyond the 1e+12 per channel"),
    ("text energies from -1e308 to 1e308", lambda t: "-1e308 1\n1e308 2\n", ValueError,
     "line 1: energies: the channel width inf eV is not a finite number"),
    ("#XUNITS keV, #XPERCHAN 1e306", lambda t: with_header(with_header(t, "XUNITS", "keV"), "XPERCHAN", "1e306"),
     ValueError, "#XPERCHAN: the channel width inf eV is not a finite number"),
    ("#BEAMKV 1e306 (was beam_kv=inf)", lambda t: with_header(t, "BEAMKV", "1e306"), ValueError,
     "line 14: #BEAMKV: the beam energy inf eV is not a finite number"),
    ("#XPERCHAN 1e-300", lambda t: with_header(t, "XPERCHAN", "1e-300"), ValueError,
     "line 12: #XPERCHAN: the channel width 1e-300 eV is below the 0.5 eV accepted"),
    ("keV for eV", lambda t: with_header(with_header(t, "XUNITS", "keV"), "XPERCHAN", "10"), ValueError,
     "above the 200 eV accepted; #XUNITS says keV: are the values in eV?"),
    ("kV for V", lambda t: with_header(t, "BEAMKV", "20000"), ValueError,
     "above the 1000 kV accepted; #BEAMKV is in kV: was it given in V?"),
    ("UTF-16", lambda t: t.encode("utf-16"), ValueError, "the file is UTF-16 text; save it as UTF-8 or ASCII"),
    ("#XPERCHAN twice", lambda t: t.replace("#SPECTRUM", "#XPERCHAN : 20\n#SPECTRUM", 1), ValueError,
     "#XPERCHAN is given twice (first on line 12)"),
    ("#BEAMKV twice", lambda t: t.replace("#SPECTRUM", "#BEAMKV : 15\n#SPECTRUM", 1), ValueError,
     "#BEAMKV is given twice (first on line 14)"),
    ("hexadecimal counts", lambda t: with_counts(t, {100: "0x10"}), ValueError, '"0x10" is not a decimal number'),
    ("more values than #NCOLUMNS", lambda t: with_counts(t, {100: "1, 2, 3, 4, 5"}), ValueError,
     "5 values on a line of #NCOLUMNS 1"),
    ("a 100 kB line", lambda t: "1" * 100000 + " 2\n", ValueError, "line 1: longer than the 65536 bytes accepted"),
]


@pytest.mark.parametrize("make, kind, fragment", [f[1:] for f in FILES], ids=[f[0] for f in FILES])
def test_refused_files(tmp_path, fe_text, make, kind, fragment):
    contents = make(fe_text)
    path = tmp_path / "hostile.msa"
    path.write_bytes(contents if isinstance(contents, bytes) else contents.encode("ascii"))
    with pytest.raises(kind) as raised:
        velmarin.read_msa(path)
    assert str(raised.value).startswith(f"{path}: ")
    assert fragment in str(raised.value)


def sparse(tmp_path):
    path = tmp_path / "sparse.msa"
    with open(path, "wb") as f:
        f.truncate(2 << 30)
    return path


def fifo(tmp_path):
    path = tmp_path / "fifo.msa"
    os.mkfifo(path)
    return path


def bad_name(tmp_path, fe_text):
    path = os.path.join(os.fsencode(tmp_path), b"bad\xff\xfe.msa")
    with open(path, "wb") as f:
        f.write(with_header(fe_text, "XPERCHAN", "0").encode("ascii"))
    return path


# What is not a readable spectrum file: (what, the path, exception, fragment).
PATHS = [
    ("/dev/zero", lambda tmp, t: "/dev/zero", OSError, "/dev/zero: is a character device, not a regular file"),
    ("a 2 GB sparse file", lambda tmp, t: sparse(tmp), ValueError, "larger than the 64 MiB accepted"),
    ("a FIFO", lambda tmp, t: fifo(tmp), OSError, "is a FIFO (named pipe), not a regular file"),
    ("a missing file whose name is not UTF-8", lambda tmp, t: os.fsencode(tmp) + b"/\xff\xfe.msa",
     FileNotFoundError, "\\xff\\xfe.msa: no such file"),
    ("a malformed file whose name is not UTF-8", bad_name, ValueError,
     "bad\\xff\\xfe.msa: line 12: #XPERCHAN must be above 0"),
]


@pytest.mark.parametrize("make, kind, fragment", [p[1:] for p in PATHS], ids=[p[0] for p in PATHS])
def test_refused_paths(tmp_path, fe_text, make, kind, fragment):
    path = make(tmp_path, fe_text)
    with pytest.raises(kind) as raised:
        velmarin.read_msa(path)
    assert type(raised.value) is kind
    assert fragment in str(raised.value)


def test_an_unreadable_file_is_a_permission_error(fe_text):
    check = ("import velmarin, sys\n"
             "try:\n    velmarin.read_msa(sys.argv[1])\n"
             "except PermissionError as e:\n    print(e)\n")
    # Root reads any file: then it is read as nobody, from a directory that nobody may enter.
    command = [sys.executable, "-c", check]
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
    with tempfile.TemporaryDirectory(dir="/tmp") as directory:
        os.chmod(directory, 0o755)
        path = os.path.join(directory, "locked.msa")
        with open(path, "w", encoding="ascii") as f:
            f.write(fe_text)
        os.chmod(path, 0)
        done = subprocess.run([*command, path], capture_output=True, text=True, timeout=60,
                              env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    assert done.stdout.strip() == f"{path}: cannot be opened (Permission denied)", done


# Arguments: (what, the call, exception, the message).
ARGUMENTS = [
    ("10 million channels", lambda: velmarin.Spectrum(np.zeros(10**7), ev_per_channel=10), ValueError,
     "counts: 10000000 channels are more than the 65536 accepted"),
    ("an infinite beam", lambda: velmarin.Spectrum([1, 2], ev_per_channel=10, beam_kv=float("inf")), ValueError,
     "beam_kv: inf is not an energy"),
    ("a beam of 20 MV", lambda: velmarin.Spectrum([1, 2], ev_per_channel=10, beam_kv=20000), ValueError,
     "beam_kv: the beam energy 20000 kV is above the 1000 kV accepted"),
    ("beam_kv=True", lambda: velmarin.Spectrum([1, 2], ev_per_channel=10, beam_kv=True), TypeError,
     "beam_kv: a beam energy in kV is a real number, not bool"),
    ("beam_kv=True to identify", lambda: velmarin.identify([1, 2], ev_per_channel=10, beam_kv=True), TypeError,
     "beam_kv: a beam energy in kV is a real number, not bool"),
    ("beam_kv=True to peakid", lambda: velmarin.peakid(6.4, beam_kv=True), TypeError,
     "beam_kv: a beam energy in kV is a real number, not bool"),
    ("beam_kv=True to lines", lambda: velmarin.lines("Fe", beam_kv=True), TypeError,
     "beam_kv: a beam energy in kV is a real number, not bool"),
    ("a subnormal channel width", lambda: velmarin.Spectrum([], ev_per_channel=5e-324), ValueError,
     "ev_per_channel: the channel width 4.94066e-324 eV is below the 0.5 eV accepted"),
    ("a spectrum to 40 MeV", lambda: velmarin.Spectrum(np.zeros(4096), ev_per_channel=100, offset_ev=4e7), ValueError,
     "offset_ev: the offset 4e+07 eV is above the 1 MeV accepted"),
    ("counts of 1e50", lambda: velmarin.Spectrum([1, 1e50], ev_per_channel=10), ValueError,
     "counts: channel 1: counts 1e+50 lie beyond the 1e+12 per channel accepted"),
    ("a low cut-off of 1e300 keV", lambda: velmarin.identify([1, 2, 3], ev_per_channel=10, beam_kv=20,
                                                             low_cutoff_kev=1e300), ValueError,
     "low_cutoff_kev: energy 1e+300 is too large"),
]


@pytest.mark.parametrize("call, kind, message", [a[1:] for a in ARGUMENTS], ids=[a[0] for a in ARGUMENTS])
def test_refused_arguments(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value) == message


def test_files_as_users_have_them(tmp_path, fe_path, fe_text):
    reference = velmarin.identify(fe_path)
    forms = {
        "bom.msa": b"\xef\xbb\xbf" + fe_text.encode("ascii"),
        "cr.msa": fe_text.replace("\r\n", "\n").replace("\n", "\r").encode("ascii"),
    }
    for name, contents in forms.items():
        (tmp_path / name).write_bytes(contents)
        s = velmarin.read_msa(tmp_path / name)
        np.testing.assert_array_equal(s.counts, reference.counts)
        assert [e.symbol for e in velmarin.identify(s).elements] == [e.symbol for e in reference.elements]
    # Elements the analysis has no lines of (Cm to Es) pass the element check and change nothing.
    r = velmarin.identify(fe_path, exclude=[96, 97, 98, 99], support="Es")
    assert [e.symbol for e in r.elements] == [e.symbol for e in reference.elements]


def test_negative_counts_are_kept_and_taken_as_zero(tmp_path, fe_text):
    path = tmp_path / "negative.msa"
    path.write_text(with_counts(fe_text, {3000: "-4", 3001: "-2.5"}))
    s = velmarin.read_msa(path)
    assert (s.counts[3000], s.counts[3001], s.negative_channels) == (-4.0, -2.5, 2)
    r = velmarin.identify(s)
    assert r.negative_channels == 2 and r.counts[3000] == -4.0
    zeroed = tmp_path / "zeroed.msa"
    zeroed.write_text(with_counts(fe_text, {3000: "0", 3001: "0"}))
    same = velmarin.identify(zeroed)
    np.testing.assert_array_equal(r.model, same.model)
    assert [e.symbol for e in r.elements] == [e.symbol for e in same.elements]


def test_numbers_are_read_in_any_locale(fe_path):
    before = locale.setlocale(locale.LC_NUMERIC)
    try:
        locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
    except locale.Error:
        pytest.skip("no de_DE.UTF-8 locale (tools/setup.sh makes it)")
    try:
        s = velmarin.read_msa(fe_path)
    finally:
        locale.setlocale(locale.LC_NUMERIC, before)
    assert s.ev_per_channel == 9.99856


def largest_spectrum():
    """65536 channels of 0.5 eV, the largest spectrum accepted at the narrowest width."""
    energy = np.arange(65536) * 0.5
    peaks = sum(a * np.exp(-0.5 * ((energy - e) / w) ** 2) for a, e, w in ((400, 6400, 55), (300, 1740, 40)))
    counts = np.random.default_rng(1).poisson(50 + peaks).astype(float)
    return velmarin.Spectrum(counts, ev_per_channel=0.5, beam_kv=20)


def test_ctrl_c_ends_identify_between_stages():
    s = largest_spectrum()
    durations = []
    for _ in range(3):
        start = time.perf_counter()
        velmarin.identify(s)
        durations.append(time.perf_counter() - start)
    whole = sorted(durations)[1]

    # Woken just before identify is called, the sender gets the GIL only when
    # identify releases it (no switching meanwhile): the signal arrives while
    # identify runs, at its start. On a loaded machine one attempt may be
    # slowed as a whole, so up to three are made; an identify that does not
    # look for the signal between its stages fails every one.
    def interrupted_run():
        ready = threading.Event()

        def interrupt():
            ready.wait()
            os.kill(os.getpid(), signal.SIGINT)

        interval = sys.getswitchinterval()
        sys.setswitchinterval(1000)
        try:
            sender = threading.Thread(target=interrupt)
            sender.start()
            ready.set()
            start = time.perf_counter()
            with pytest.raises(KeyboardInterrupt):
                velmarin.identify(s)
                time.sleep(10)  # an identify that ran to its end is interrupted here, too late
            elapsed = time.perf_counter() - start
        finally:
            sys.setswitchinterval(interval)
        sender.join()
        return elapsed

    attempts = []
    for _ in range(3):
        attempts.append(interrupted_run())
        if attempts[-1] < whole / 2:
            break
    assert min(attempts) < whole / 2, (attempts, durations)


def test_results_pickle_and_come_back_from_workers(fe_path):
    r = velmarin.identify(fe_path)
    s = velmarin.read_msa(fe_path)
    p = velmarin.peakid(6.4, detector="si", sum_elements="Fe")
    for original in (r, s, r.elements[0], r.peaks[0], r.resolution, p):
        copy = pickle.loads(pickle.dumps(original))
        assert type(copy) is type(original) and repr(copy) == repr(original)
    copy = pickle.loads(pickle.dumps(r))
    np.testing.assert_array_equal(copy.model, r.model)
    assert [m.label for m in copy.markers] == [m.label for m in r.markers]
    assert [repr(a) for a in copy.artefacts] == [repr(a) for a in r.artefacts]
    assert copy.element("Fe").families[0].lines[0].net_counts == r.element("Fe").families[0].lines[0].net_counts
    # the calibration's correction and the width law come back too (the former was once lost)
    assert repr(copy.calibration) == repr(r.calibration) and repr(copy.width_law) == repr(r.width_law)
    assert copy.width_law.fitted and copy.width_law.fano == r.width_law.fano
    assert repr(copy.pile_up) == repr(r.pile_up) and copy.pile_up.coefficient == r.pile_up.coefficient
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(s)).counts, s.counts)
    copy = pickle.loads(pickle.dumps(p))
    assert [repr(c) for c in copy.lines + copy.escapes + copy.sums] == [repr(c) for c in p.lines + p.escapes + p.sums]
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        results = list(pool.map(velmarin.identify, [str(fe_path)] * 2))
    for back in results:
        assert [e.symbol for e in back.elements] == [e.symbol for e in r.elements]
        np.testing.assert_array_equal(back.model, r.model)
