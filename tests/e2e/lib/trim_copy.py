"""Compares a trimmed movie with the recording it was cut from, frame by frame.

  trim_copy.py <source> <trimmed> <first> <frames> <head>
      the trimmed movie has <frames> frames showing source frames <first> on;
      it decodes without a single complaint of the decoder; when <head> is 0
      or more, its coded pictures from frame <head> on are the source's,
      byte for byte, and so are their decoded pictures, while the <head>
      frames before them (encoded again) come within 35 dB PSNR of the
      source's; when <head> is -1, no coded picture was copied (the whole
      cut was encoded again).
Prints what differs and exits 1, or exits 0.
"""
import subprocess
import sys

MIN_PSNR_DB = 35.0


def hashes(path, decoded):
    codec = [] if decoded else ["-c", "copy"]
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v"] + codec + ["-f", "framemd5", "-"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def head_psnr(source, trimmed, first, head):
    """The lowest PSNR of the first `head` trimmed frames against their source frames."""
    graph = ("[1:v]trim=start_frame=%d:end_frame=%d,setpts=PTS-STARTPTS[s];"
             "[0:v]trim=end_frame=%d,setpts=PTS-STARTPTS[t];[t][s]psnr=stats_file=-" % (first, first + head, head))
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", trimmed, "-i", source, "-lavfi", graph, "-f", "null", "-"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True).stdout
    values = [float(f.split(":")[1]) for line in out.splitlines() for f in line.split() if f.startswith("psnr_avg:")]
    return min(values) if values else None


def main():
    source, trimmed = sys.argv[1], sys.argv[2]
    first, frames, head = (int(v) for v in sys.argv[3:6])
    problems = []
    complaints = subprocess.run(["ffmpeg", "-v", "error", "-i", trimmed, "-f", "null", "-"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True).stderr.strip()
    if complaints:
        problems.append("the decoder complains: " + complaints.splitlines()[0])
    coded_in, coded_out = hashes(source, False), hashes(trimmed, False)
    if len(coded_out) != frames:
        problems.append("%d frames, expected %d" % (len(coded_out), frames))
    copied = [k for k in range(min(frames, len(coded_out))) if first + k < len(coded_in)
              and coded_out[k] == coded_in[first + k]]
    if head < 0:
        if copied:
            problems.append("frames %s were copied, expected none" % copied)
    else:
        if copied != list(range(head, frames)):
            problems.append("copied frames %s, expected %d to %d" % (copied, head, frames - 1))
        decoded_in, decoded_out = hashes(source, True), hashes(trimmed, True)
        same = [k for k in range(head, min(frames, len(decoded_out))) if decoded_out[k] == decoded_in[first + k]]
        if same != list(range(head, frames)):
            problems.append("decoded frames %d on differ from the source's" % head)
        if head > 0:
            psnr = head_psnr(source, trimmed, first, head)
            if psnr is None or psnr < MIN_PSNR_DB:
                problems.append("frames before the copy at %s dB PSNR" % psnr)
    if problems:
        print("; ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
