// The native side's sign-in state for browser tests: the sealed session store,
// the token handed over by the dashboard and the companion switch, shared by
// every page opened with its commands, as the program's windows share them.
export type NativeSession = {
  store: Map<string, string>;
  /** The token last given to set_auth_token. */
  token: string | null;
  handed: (string | null)[];
  companion: boolean[];
  cleared: number;
  wiped: number;
  exported: unknown[];
  commands: Record<string, (args: any) => unknown>;
};

export function nativeSession(): NativeSession {
  const native: NativeSession = {
    store: new Map(),
    token: null,
    handed: [],
    companion: [],
    cleared: 0,
    wiped: 0,
    exported: [],
    commands: {},
  };
  native.commands = {
    auth_session_get: ({ key }: { key: string }) => native.store.get(key) ?? null,
    auth_session_set: ({ key, value }: { key: string; value: string }) => void native.store.set(key, value),
    auth_session_remove: ({ key }: { key: string }) => void native.store.delete(key),
    clear_auth_session: () => {
      native.store.clear();
      native.token = null;
      native.cleared += 1;
    },
    set_auth_token: ({ token }: { token: string | null }) => {
      native.token = token ?? null;
      native.handed.push(native.token);
    },
    auth_token: () => native.token,
    set_companion_enabled: ({ enabled }: { enabled: boolean }) => void native.companion.push(enabled),
    wipe_local_data: () => void (native.wiped += 1),
    export_my_data: ({ account }: { account: unknown }) => {
      native.exported.push(account);
      return '/home/user/Downloads/zolt-data.json';
    },
  };
  return native;
}
