// The page's way into the program: __ORVEL__.invoke(command, args) posts the call to the command
// bridge and answers a promise of the command's JSON value, rejected with its one text. The shell joins
// this function to the bridge key of the running program and the bridge's address when it injects it.
(function (invokeKey, bridge) {
  "use strict";
  // Taken before any script of the page runs, so that no later replacement of fetch sees the key.
  const post = window.fetch.bind(window);

  async function invoke(command, args = {}) {
    let response;
    try {
      // Options and headers without a prototype: fetch reads only what is written here, so nothing a
      // page script defines (a getter on Object.prototype, say) is consulted and sees the key.
      response = await post(bridge + encodeURIComponent(command), {
        __proto__: null,
        method: "POST",
        headers: { __proto__: null, "Content-Type": "application/json", "Orvel-Invoke-Key": invokeKey },
        body: JSON.stringify(args ?? {}),
      });
    } catch (error) {
      throw String(error);
    }
    const answer = JSON.parse(await response.text());
    if (!response.ok) throw answer;
    return answer;
  }

  Object.defineProperty(window, "__ORVEL__", { value: Object.freeze({ invoke }) });
})
