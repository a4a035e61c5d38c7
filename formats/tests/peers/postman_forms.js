// Prints a Postman collection (v2.1, read from the file named first) in the format named second
// ("1.0.0" or "2.0.0"), as postman-collection-transformer writes it; then checks that the
// postman-collection SDK reads the original, printing its request count to standard error.
const fs = require('fs');
const path = require('path');
const modules = path.join(__dirname, '..', '..', '..', 'testsupport', 'newman', 'node_modules');
const transformer = require(path.join(modules, 'postman-collection-transformer'));
const sdk = require(path.join(modules, 'postman-collection'));

const collection = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const outputVersion = process.argv[3];
let count = 0;
new sdk.Collection(collection).forEachItem(() => { count += 1; });
process.stderr.write(`${count}\n`);
// The transformer converts 2.1 only to 1.0; 2.0 is reached through 1.0.
const fail = (err) => { process.stderr.write(String(err)); process.exit(1); };
transformer.convert(collection, { inputVersion: '2.1.0', outputVersion: '1.0.0', retainIds: true }, (err, v1) => {
  if (err) fail(err);
  if (outputVersion === '1.0.0') { process.stdout.write(JSON.stringify(v1, null, 2)); return; }
  transformer.convert(v1, { inputVersion: '1.0.0', outputVersion, retainIds: true }, (err2, result) => {
    if (err2) fail(err2);
    process.stdout.write(JSON.stringify(result, null, 2));
  });
});
