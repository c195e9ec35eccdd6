// Zooming with Ctrl and the wheel: wheel events gathered into bursts, one zoom step per
// burst start and per further wheel step of distance.

/** One wheel step: pixels, or one line or page of a wheel that counts those. */
export const wheelStep = 60;
/** Wheel events closer together than this, in the same direction, form one burst. */
export const wheelBurstGapMs = 200;

export interface WheelBurst {
  delta: number;
  direction: number;
  time: number;
}

export const newWheelBurst = (): WheelBurst => ({ delta: 0, direction: 0, time: -Infinity });

/**
 * Feeds one wheel event (vertical delta, WheelEvent delta mode, time stamp in ms) into the
 * burst; returns the zoom direction to step (+1 in, −1 out) or 0 for none. The first event
 * of a burst steps at once; within a burst every further 60 of distance steps once more.
 */
export function wheelBurstStep(burst: WheelBurst, deltaY: number, deltaMode: number, time: number): number {
  const step = deltaMode === 0 ? deltaY : Math.sign(deltaY) * wheelStep;
  const direction = Math.sign(step);
  const continuing = time - burst.time < wheelBurstGapMs && direction === burst.direction;
  burst.delta = continuing ? burst.delta + step : 0;
  burst.direction = direction;
  burst.time = time;
  if (continuing && Math.abs(burst.delta) < wheelStep) return 0;
  burst.delta = 0;
  // Wheel down (a positive delta) zooms out.
  return -direction;
}
