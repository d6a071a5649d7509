// The page's client of the program's command bridge: every call goes through the function the shell
// injects, and every failure is the one text the command rejected with.

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

declare global {
  interface Window {
    __ORVEL__?: { invoke: Invoke };
  }
}

export const NO_BRIDGE = "OrvelVPN bridge unavailable";

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__ORVEL__;
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return bridge.invoke(command, args) as Promise<T>;
}

export interface DaemonStatus {
  state: string;
  active_profile_id: string;
}

export interface ApiResponse<T = unknown> {
  success: boolean;
  data: T;
  status: number;
  message: string;
}

export interface ProfileSummary {
  id: string;
  countryCode: string;
  country: string;
  city: string;
  stealth: boolean;
}

export interface ProfileConfiguration {
  id: string;
  wireguardConfig: string;
  useStealth: boolean;
  stealthUrl: string | null;
  stealthPathPrefix: string | null;
}

export const commands = {
  vpnStatus: () => invoke<DaemonStatus>("vpn_status"),
  vpnConnect: (c: ProfileConfiguration, useStealth: boolean) =>
    invoke<unknown>("vpn_connect", {
      profileId: c.id,
      wireguardConfig: c.wireguardConfig,
      useStealth,
      stealthUrl: useStealth ? c.stealthUrl : null,
      stealthPathPrefix: useStealth ? c.stealthPathPrefix : null,
    }),
  vpnDisconnect: () => invoke<unknown>("vpn_disconnect"),
  api: <T>(method: string, url: string, body: unknown = null) =>
    invoke<ApiResponse<T>>("api_request", { method, url, body }),
  storeDeviceCredential: (token: string) => invoke<unknown>("store_device_credential", { token }),
  hasDeviceCredential: () => invoke<boolean>("has_device_credential"),
  clearDeviceCredential: () => invoke<unknown>("clear_device_credential"),
  storeRemoteProfileId: (profileId: string) => invoke<unknown>("store_remote_profile_id", { profileId }),
  loadRemoteProfileId: () => invoke<string | null>("load_remote_profile_id"),
  clearRemoteProfileId: (profileId: string) => invoke<unknown>("clear_remote_profile_id", { profileId }),
  autostartEnable: () => invoke<unknown>("plugin:autostart|enable"),
  autostartDisable: () => invoke<unknown>("plugin:autostart|disable"),
  autostartIsEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  windowClose: () => invoke<unknown>("plugin:window|close"),
  windowMinimize: () => invoke<unknown>("plugin:window|minimize"),
  windowStartDragging: () => invoke<unknown>("plugin:window|start_dragging"),
};
