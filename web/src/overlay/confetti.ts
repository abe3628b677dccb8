// The confetti canvas: one throw at a time over the whole page, drawn on
// display frames only while it lasts.
import { confettiMs, confettiOpacity, flutterHeight, stepParticle, throwConfetti, type ConfettiKind, type Particle } from './tour';

export class Confetti {
  private particles: Particle[] = [];
  private frame = 0;
  private started: number | undefined;
  private duration = 0;

  constructor(private readonly canvas: HTMLCanvasElement) {}

  dispose(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  throw(kind: ConfettiKind): void {
    const dpr = window.devicePixelRatio || 1;
    const width = window.innerWidth;
    const height = window.innerHeight;
    this.canvas.width = Math.round(width * dpr);
    this.canvas.height = Math.round(height * dpr);
    this.particles = throwConfetti(kind, width, height);
    this.duration = confettiMs(kind);
    this.started = undefined;
    this.canvas.dataset.particles = String(this.particles.length);
    if (!this.frame) this.frame = requestAnimationFrame((t) => this.step(t));
  }

  private step(t: number): void {
    const ctx = this.canvas.getContext('2d');
    this.started ??= t;
    const elapsed = t - this.started;
    const dpr = window.devicePixelRatio || 1;
    ctx?.setTransform(1, 0, 0, 1, 0, 0);
    ctx?.clearRect(0, 0, this.canvas.width, this.canvas.height);
    if (elapsed >= this.duration) {
      this.particles = [];
      this.canvas.dataset.particles = '0';
      this.frame = 0;
      return;
    }
    if (ctx) {
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      ctx.globalAlpha = Math.max(0, confettiOpacity(this.duration, elapsed));
      for (const p of this.particles) {
        stepParticle(p);
        const h = flutterHeight(p);
        ctx.save();
        ctx.translate(p.x, p.y);
        ctx.rotate(p.angle);
        ctx.fillStyle = p.color;
        ctx.fillRect(-p.w / 2, -h / 2, p.w, h);
        ctx.restore();
      }
    }
    this.frame = requestAnimationFrame((next) => this.step(next));
  }
}
