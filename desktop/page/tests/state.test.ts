import { afterEach, describe, expect, it, vi } from "vitest";

import {
  apiFailureText,
  canConnect,
  canDisconnect,
  failureText,
  initialStage,
  screenClass,
  StatusPoller,
  tunnelState,
  type VisibilitySource,
} from "../src/state";

describe("stages and screens", () => {
  it("opens on activation without a credential and on the dashboard with one", () => {
    expect(initialStage(false)).toBe("activation");
    expect(initialStage(true)).toBe("dashboard");
  });

  it.each([
    ["activation", "activate-screen"],
    ["dashboard", "dash-screen"],
    ["servers", "server-screen"],
    ["options", "options-screen"],
    ["loading", "loading-screen"],
  ] as const)("%s shows %s", (stage, screen) => expect(screenClass(stage)).toBe(screen));

  it.each([
    ["disconnected", "disconnected"],
    ["connecting", "connecting"],
    ["connected", "connected"],
    ["disconnecting", "disconnecting"],
    ["error", "error"],
    ["Connected", "error"],
    [undefined, "error"],
    [3, "error"],
  ])("tunnel state %s reads %s", (reported, state) => expect(tunnelState(reported)).toBe(state));
});

describe("failure texts", () => {
  it("shows a command's rejection text exactly as given", () => {
    for (const text of ["Endpoint furtif invalide", "  espaces gardés  ", "Erreur HTTP 404", ""]) {
      expect(failureText(text)).toBe(text);
    }
    expect(failureText(new Error("boom"))).toBe("boom");
  });

  it("shows the account API's own error text, else the command's message", () => {
    expect(apiFailureText({ data: { error: "Clé d'activation inconnue" }, message: "Erreur HTTP 404" })).toBe(
      "Clé d'activation inconnue",
    );
    expect(apiFailureText({ data: "<html>", message: "Erreur HTTP 502" })).toBe("Erreur HTTP 502");
    expect(apiFailureText({ data: null, message: "Erreur HTTP 500" })).toBe("Erreur HTTP 500");
  });
});

class FakeDocument implements VisibilitySource {
  hidden = false;
  private listeners = new Set<() => void>();
  addEventListener(_: "visibilitychange", listener: () => void) {
    this.listeners.add(listener);
  }
  removeEventListener(_: "visibilitychange", listener: () => void) {
    this.listeners.delete(listener);
  }
  setHidden(hidden: boolean) {
    this.hidden = hidden;
    this.listeners.forEach((listener) => listener());
  }
  get listenerCount() {
    return this.listeners.size;
  }
}

describe("status polling", () => {
  afterEach(() => vi.useRealTimers());

  it("polls while visible, stops when hidden, resumes at once when shown again", async () => {
    vi.useFakeTimers();
    const visibility = new FakeDocument();
    const poll = vi.fn(() => Promise.resolve());
    const poller = new StatusPoller(poll, visibility, 1000);
    poller.start();
    expect(poll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(poll).toHaveBeenCalledTimes(3);

    visibility.setHidden(true);
    expect(poller.running).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(poll).toHaveBeenCalledTimes(3);

    visibility.setHidden(false);
    expect(poll).toHaveBeenCalledTimes(4);
    poller.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(poll).toHaveBeenCalledTimes(4);
    expect(visibility.listenerCount).toBe(0);
  });

  it("never starts while hidden and never runs two polls at a time", async () => {
    vi.useFakeTimers();
    const visibility = new FakeDocument();
    visibility.hidden = true;
    let release: () => void = () => undefined;
    const poll = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const poller = new StatusPoller(poll, visibility, 1000);
    poller.start();
    expect(poll).not.toHaveBeenCalled();
    visibility.setHidden(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(poll).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(1000);
    expect(poll).toHaveBeenCalledTimes(2);
    poller.stop();
  });
});

describe("connect and disconnect offered", () => {
  // An error may be a lost tunnel whose fail-closed policy stays until the next start or stop.
  it.each([
    ["disconnected", true, false],
    ["connecting", false, true],
    ["connected", false, true],
    ["disconnecting", false, false],
    ["error", true, true],
  ] as const)("%s: connect %s, disconnect %s", (state, connect, disconnect) => {
    expect(canConnect(state)).toBe(connect);
    expect(canDisconnect(state)).toBe(disconnect);
  });
});
