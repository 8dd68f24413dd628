// SPDX-FileCopyrightText: 2026 The qelt_conf authors
// SPDX-License-Identifier: MIT
// The release's SBOM, as a security team reads it: valid CycloneDX by the
// project's own strict schema, a component for every artefact in dist/ with
// the digest that SHA256SUMS gives it, package URLs in their canonical form,
// a dependency graph whose every reference resolves and through which every
// artefact that runs reaches what it needs of the system, and the build
// record's commit and time. Then each fault in the table below, made in a
// copy, must be caught, so that a check that passes means something.
//
//   node check_sbom.js DIST VERSION
'use strict';
const fs = require('fs');
const path = require('path');
const { Validation } = require('@cyclonedx/cyclonedx-library');
const { PackageURL } = require('packageurl-js');

const [dist, version] = process.argv.slice(2);
const sbomName = `qelt_conf-${version}.cdx.json`;
const sbomText = fs.readFileSync(path.join(dist, sbomName), 'utf8');
const sums = new Map(fs.readFileSync(path.join(dist, 'SHA256SUMS'), 'utf8')
  .trim().split('\n').map((line) => line.split('  ').reverse()));
const record = fs.readFileSync(path.join(dist, `qelt_conf-${version}.buildinfo`), 'utf8');
const field = (name) => record.match(new RegExp(`^${name}: (.*)$`, 'm'))[1];
const described = fs.readdirSync(dist)
  .filter((name) => ![sbomName, 'SHA256SUMS', 'SHA256SUMS.asc'].includes(name));
const validator = new Validation.JsonStrictValidator('1.6'); // the CycloneDX version

// What is wrong with the SBOM in TEXT, as a list of findings.
async function findings(text) {
  const found = [];
  const schemaErrors = await validator.validate(text);
  if (schemaErrors !== null) {
    found.push(`not valid CycloneDX 1.6: ${JSON.stringify(schemaErrors)}`);
  }
  const bom = JSON.parse(text);
  const components = bom.components ?? [];
  const byRef = new Map(components.map((c) => [c['bom-ref'], c]));
  for (const name of described) {
    const matching = components.filter((c) => c['bom-ref'] === name);
    if (matching.length !== 1) {
      found.push(`${name}: ${matching.length} components, not 1`);
      continue;
    }
    const [component] = matching;
    const sha256 = (component.hashes ?? []).find((h) => h.alg === 'SHA-256');
    if (sha256?.content !== sums.get(name)) {
      found.push(`${name}: SHA-256 ${sha256?.content}, but SHA256SUMS says ${sums.get(name)}`);
    }
    if (!component.version?.startsWith(version)) {
      found.push(`${name}: version ${component.version}`);
    }
    if (JSON.stringify(component.licenses) !== '[{"license":{"id":"MIT"}}]') {
      found.push(`${name}: licences ${JSON.stringify(component.licenses)}`);
    }
  }
  for (const component of components) {
    if (component.hashes && !described.includes(component['bom-ref'])) {
      found.push(`${component['bom-ref']}: a component for a file that is not in dist/`);
    }
    if (component.purl === undefined) continue;
    try {
      const canonical = PackageURL.fromString(component.purl).toString();
      if (canonical !== component.purl) {
        found.push(`${component.purl}: not canonical, which is ${canonical}`);
      }
    } catch (error) {
      found.push(`${component.purl}: ${error.message}`);
    }
  }

  const needs = new Map();
  for (const dependency of bom.dependencies ?? []) {
    for (const ref of [dependency.ref, ...(dependency.dependsOn ?? [])]) {
      if (!byRef.has(ref)) found.push(`the dependency graph names ${ref}, which is no component`);
    }
    needs.set(dependency.ref, dependency.dependsOn ?? []);
  }
  // What runs must reach the system: the C library or Windows's DLLs.
  const reachesSystem = (ref, seen = new Set()) => {
    if (seen.has(ref)) return false;
    seen.add(ref);
    return (needs.get(ref) ?? []).some((need) =>
      byRef.get(need)?.scope === 'required' || reachesSystem(need, seen));
  };
  for (const name of described) {
    if (!needs.has(name)) {
      found.push(`${name}: not in the dependency graph`);
    } else if (!name.endsWith('.buildinfo') && !reachesSystem(name)) {
      found.push(`${name}: needs nothing of the system it runs on`);
    }
  }

  const subject = bom.metadata?.component ?? {};
  if (subject.name !== 'qelt_conf' || subject.version !== version) {
    found.push(`the subject is ${subject.name} ${subject.version}`);
  }
  const vcs = (subject.externalReferences ?? []).find((r) => r.type === 'vcs');
  if (!vcs?.comment?.includes(field('Source-Commit'))) {
    found.push(`the subject's commit is not the build record's: ${JSON.stringify(vcs)}`);
  }
  const epoch = new Date(Number(field('Source-Date-Epoch')) * 1000).toISOString();
  if (bom.metadata?.timestamp !== epoch.replace('.000Z', 'Z')) {
    found.push(`the time ${bom.metadata?.timestamp} is not SOURCE_DATE_EPOCH's, ${epoch}`);
  }
  return found;
}

// Faults a generator could make, each to be caught.
const first = (bom) => bom.components.find((c) => c['bom-ref'] === described[0]);
const faults = [
  ['a digest that is not the artefact\'s', (bom) => {
    const hash = first(bom).hashes[0];
    hash.content = hash.content.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  }],
  ['an artefact left out', (bom) => { bom.components.splice(bom.components.indexOf(first(bom)), 1); }],
  ['an artefact twice', (bom) => { bom.components.push(first(bom)); }],
  ['a component type CycloneDX does not have', (bom) => { first(bom).type = 'package'; }],
  ['an unknown field, which the strict schema refuses', (bom) => { first(bom).sha256 = 'x'; }],
  ['a package URL not in canonical form', (bom) => {
    const c = bom.components.find((each) => each.purl?.startsWith('pkg:deb/'));
    c.purl = c.purl.replace('pkg:deb/', 'pkg:DEB/');
  }],
  ['a dependency on nothing that is there', (bom) => { bom.dependencies[0].dependsOn.push('libc.so.7'); }],
  ['an artefact that needs nothing', (bom) => {
    const runs = bom.dependencies.find((d) => d.dependsOn.some((r) => r.startsWith('glibc@')));
    runs.dependsOn = [];
  }],
  ['a wall-clock time', (bom) => { bom.metadata.timestamp = new Date().toISOString(); }],
];

(async () => {
  let status = 0;
  const found = await findings(sbomText);
  for (const finding of found) console.error(`FAIL: ${finding}`);
  if (found.length) status = 1;
  for (const [fault, make] of faults) {
    const bom = JSON.parse(sbomText);
    make(bom);
    if ((await findings(JSON.stringify(bom))).length === 0) {
      console.error(`FAIL: the check misses ${fault}`);
      status = 1;
    }
  }
  if (status === 0) {
    console.log(`${sbomName}: valid CycloneDX 1.6, describing every other artefact,`
      + ' and each fault made in a copy caught');
  }
  process.exit(status);
})();
