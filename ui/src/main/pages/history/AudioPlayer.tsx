// A recording's small player. The recording is fetched from the shell's local-file address on the
// first press and played from memory, so the player can seek in it.
import { useEffect, useRef, useState } from "react";
import { formatPlayerTime, sliderFill } from "./historyModel";
import { PauseIcon, PlayIcon } from "../../icons";

export function AudioPlayer({ loadUrl }: { loadUrl: () => Promise<string | null> }) {
  const audio = useRef<HTMLAudioElement>(null);
  const [src, setSrc] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [duration, setDuration] = useState(0);
  const [current, setCurrent] = useState(0);
  const dragging = useRef(false);
  const lastValue = useRef(0);

  useEffect(() => () => void (src && URL.revokeObjectURL(src)), [src]);

  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function follow() {
      if (audio.current && !dragging.current) setCurrent(audio.current.currentTime);
      frame = requestAnimationFrame(follow);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  useEffect(() => {
    const release = () => {
      if (!dragging.current) return;
      dragging.current = false;
      if (audio.current) audio.current.currentTime = lastValue.current;
    };
    window.addEventListener("pointerup", release);
    return () => window.removeEventListener("pointerup", release);
  }, []);

  async function press() {
    const a = audio.current;
    if (!a) return;
    if (src === null) {
      setLoading(true);
      const url = await loadUrl();
      setLoading(false);
      if (!url) return;
      try {
        const blob = await (await fetch(url)).blob();
        const local = URL.createObjectURL(blob);
        setSrc(local);
        a.src = local;
        await a.play().catch((e) => console.error("Auto-play failed:", e));
      } catch (e) {
        console.error("Failed to get audio file path:", e);
      }
      return;
    }
    if (playing) a.pause();
    else await a.play().catch((e) => console.error("Playback failed:", e));
  }

  const seek = (value: number) => {
    lastValue.current = value;
    setCurrent(value);
    if (!dragging.current && audio.current) audio.current.currentTime = value;
  };

  // Playback runs left to right, as a recording's time does, on right-to-left pages too.
  return (
    <div dir="ltr" className="flex w-full items-center gap-2 text-[12px] text-muted">
      <audio
        ref={audio}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onLoadedMetadata={(e) => {
          setDuration(e.currentTarget.duration);
          setCurrent(0);
        }}
        onEnded={(e) => {
          setPlaying(false);
          setCurrent(e.currentTarget.duration);
        }}
      />
      <button type="button" aria-label={playing ? "Pause" : "Play"} disabled={loading} onClick={() => void press()} className="rounded-full border border-divider px-2 py-0.5 disabled:opacity-50">
        {playing ? <PauseIcon size={12} /> : <PlayIcon size={12} />}
      </button>
      <span className="tabular-nums">{formatPlayerTime(current)}</span>
      <input
        type="range"
        aria-label="Seek"
        min={0}
        max={duration || 0}
        step={0.01}
        value={current}
        onPointerDown={() => (dragging.current = true)}
        onChange={(e) => seek(Number(e.target.value))}
        className="flex-1"
        style={{ accentColor: "var(--color-accent)", backgroundSize: `${sliderFill(current, duration)}% 100%` }}
      />
      <span className="tabular-nums">{formatPlayerTime(duration)}</span>
    </div>
  );
}
