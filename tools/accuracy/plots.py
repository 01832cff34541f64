"""The figures: panels of curves, drawn with Matplotlib into docs/img."""

import numpy as np


def panel(curves, ylabel, xlabel="year", line=False, log=False, title=None):
    return dict(curves=curves, ylabel=ylabel, xlabel=xlabel, line=line, log=log, title=title)


def draw(plots, img):
    """Each figure of plots as a PNG in the directory img."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plt.rcParams.update({"font.size": 8})
    img.mkdir(parents=True, exist_ok=True)
    for name, title, panels, ncol in plots:
        nrow = (len(panels) + ncol - 1) // ncol
        fig, axes = plt.subplots(nrow, ncol, figsize=(4.6 * ncol, 3.0 * nrow + 0.4), squeeze=False)
        for ax, p in zip(axes.flat, panels):
            for x, y, label in p["curves"]:
                if p["log"]:
                    ax.loglog(x, np.maximum(y, 1e-9), lw=1.1, label=label)
                elif p["line"]:
                    ax.plot(x, y, lw=0.8, label=label)
                else:
                    ax.plot(x, y, ".", ms=0.8, label=label)
            if p["log"]:
                ax.axhline(1.0, color="0.5", lw=0.8, ls="--")
                ax.set_ylim(1e-9, 1e7)
                ax.legend(fontsize=6.5)
            ax.set_xlabel(p["xlabel"])
            ax.set_ylabel(p["ylabel"])
            if p["title"]:
                ax.set_title(p["title"])
            ax.grid(True, lw=0.3)
        fig.suptitle(title)
        fig.tight_layout()
        fig.savefig(img / name, dpi=90, metadata={"Software": None})
        plt.close(fig)
