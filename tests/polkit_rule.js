// The package's polkit rule, run as polkitd's JavaScript would run it, on
// the subjects that matter: only set-time, only for members of the group
// corvanta, only in a local, active session.
//   node tests/polkit_rule.js packaging/50-corvanta.rules
"use strict";
const fs = require("fs");

const rules = [];
const polkit = { Result: { YES: "yes", NO: "no", AUTH_ADMIN: "auth_admin" }, addRule: (rule) => rules.push(rule) };
new Function("polkit", fs.readFileSync(process.argv[2], "utf8"))(polkit);

// What the rules answer; undefined: they leave it to the action's defaults.
function answer(action, subject) {
  for (const rule of rules) {
    const result = rule({ id: action }, subject);
    if (result !== undefined) return result;
  }
  return undefined;
}

function subject(groups, local, active) {
  return { isInGroup: (group) => groups.includes(group), local: local, active: active, user: "someone" };
}

const setTime = "org.freedesktop.timedate1.set-time";
const cases = [
  [setTime, subject(["corvanta"], true, true), "yes", "a member at the desk"],
  [setTime, subject(["corvanta"], false, true), undefined, "a member over ssh"],
  [setTime, subject(["corvanta"], true, false), undefined, "a member's session in the background"],
  [setTime, subject(["users"], true, true), undefined, "someone else at the desk"],
  ["org.freedesktop.timedate1.set-timezone", subject(["corvanta"], true, true), undefined, "the time zone"],
  ["org.freedesktop.timedate1.set-ntp", subject(["corvanta"], true, true), undefined, "network time"],
  ["org.freedesktop.timedate1.set-local-rtc", subject(["corvanta"], true, true), undefined, "the RTC in local time"],
];
let failed = 0;
for (const [action, who, expected, what] of cases) {
  const got = answer(action, who);
  if (got !== expected) {
    console.log(`FAIL: ${what}: ${action} answered ${got}, not ${expected}`);
    failed++;
  }
}
if (rules.length === 0) {
  console.log("FAIL: the file adds no rule");
  failed++;
}
process.exit(failed === 0 ? 0 : 1);
