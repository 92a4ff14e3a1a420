# Loaded at start-up by the refusing oracle's python3 (it stands in for the system's own
# sitecustomize, which only hooks in a crash reporter): Image.open raises for every file of the
# malformed list, as a Pillow that cannot read them would.
import os


def _listed():
    path = os.environ["MIREL_MALFORMED_LIST"]
    corpus = os.path.dirname(path)
    with open(path, encoding="utf-8") as lines:
        return {
            os.path.realpath(os.path.join(corpus, line.split("\t")[0]))
            for line in (raw.rstrip("\n") for raw in lines)
            if line and not line.startswith("#")
        }


try:
    from PIL import Image
except ImportError:
    Image = None

if Image is not None:
    _refused = _listed()
    _open = Image.open

    def _refusing_open(fp, *args, **kwargs):
        if isinstance(fp, (str, bytes, os.PathLike)) and os.path.realpath(os.fsdecode(fp)) in _refused:
            raise OSError(f"refusing oracle: {os.fsdecode(fp)} is a malformed corpus file")
        return _open(fp, *args, **kwargs)

    Image.open = _refusing_open
