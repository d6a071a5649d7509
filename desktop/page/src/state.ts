// The page's state logic, free of the DOM's rendering: which screen a stage shows, how the tunnel's
// state reads, how a failure becomes the text shown, and the status polling that runs while visible.

export type Stage = "loading" | "activation" | "dashboard" | "servers" | "options";

export type TunnelState = "disconnected" | "connecting" | "connected" | "disconnecting" | "error";

const TUNNEL_STATES: readonly TunnelState[] = ["disconnected", "connecting", "connected", "disconnecting", "error"];

// The tunnel state the service reported; anything the page does not know reads as "error".
export function tunnelState(reported: unknown): TunnelState {
  return TUNNEL_STATES.includes(reported as TunnelState) ? (reported as TunnelState) : "error";
}

// The stage the page opens on: activation without a device credential, the dashboard with one.
export function initialStage(hasCredential: boolean): Stage {
  return hasCredential ? "dashboard" : "activation";
}

export function screenClass(stage: Stage): string {
  switch (stage) {
    case "loading":
      return "loading-screen";
    case "activation":
      return "activate-screen";
    case "dashboard":
      return "dash-screen";
    case "servers":
      return "server-screen";
    case "options":
      return "options-screen";
  }
}

// Commands reject with one text; the page shows it exactly as given. Anything else (a thrown Error
// of the page's own) shows its message.
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The text shown for an account-API answer that is not a success: the answer's own error text when
// it carries one, else the command's message.
export function apiFailureText(answer: { data: unknown; message: string }): string {
  const data = answer.data as { error?: unknown } | null;
  if (data && typeof data === "object" && typeof data.error === "string") return data.error;
  return answer.message;
}

// Whether a tunnel may be started or stopped from this state. After an error both are offered: a
// lost tunnel leaves the fail-closed policy engaged until the next start or stop.
export function canConnect(state: TunnelState): boolean {
  return state === "disconnected" || state === "error";
}

export function canDisconnect(state: TunnelState): boolean {
  return state === "connected" || state === "connecting" || state === "error";
}

// Latency pill class for a measured round trip in milliseconds (none: not measured).
export function pingClass(ms: number | null): string {
  if (ms === null) return "ping-pill ping-unknown";
  if (ms < 80) return "ping-pill ping-good";
  if (ms < 180) return "ping-pill ping-fair";
  return "ping-pill ping-poor";
}

export interface VisibilitySource {
  readonly hidden: boolean;
  addEventListener(type: "visibilitychange", listener: () => void): void;
  removeEventListener(type: "visibilitychange", listener: () => void): void;
}

// Calls `poll` every `intervalMs` while the document is visible: at once when it becomes visible,
// never while hidden, and never two at a time.
export class StatusPoller {
  private timer: ReturnType<typeof setInterval> | null = null;
  private inFlight = false;
  private readonly onVisibility = () => this.sync();

  constructor(
    private readonly poll: () => Promise<void>,
    private readonly visibility: VisibilitySource,
    private readonly intervalMs = 2000,
  ) {}

  start(): void {
    this.visibility.addEventListener("visibilitychange", this.onVisibility);
    this.sync();
  }

  stop(): void {
    this.visibility.removeEventListener("visibilitychange", this.onVisibility);
    this.halt();
  }

  get running(): boolean {
    return this.timer !== null;
  }

  private sync(): void {
    if (this.visibility.hidden) {
      this.halt();
    } else if (this.timer === null) {
      this.tick();
      this.timer = setInterval(() => this.tick(), this.intervalMs);
    }
  }

  private halt(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private tick(): void {
    if (this.inFlight) return;
    this.inFlight = true;
    this.poll().finally(() => {
      this.inFlight = false;
    });
  }
}
